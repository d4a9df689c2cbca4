// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopIntegration.h"

#include "Form1Controls.h"
#include "MediaPlayer.h"
#include "MprisService.h"
#include "SystemWatch.h"
#include "Unit1.h"
#include "WindowAccessibility.h"

#include <QTimer>

namespace {

// The name of the desktop file the program installs, without ".desktop".
const char *const kDesktopEntry = "tavilor";

} // namespace

DesktopIntegration::DesktopIntegration(TForm1 *form)
    : m_controls(std::make_unique<Form1Controls>(form))
    , m_mpris(std::make_unique<MprisService>(m_controls.get(), QLatin1String(kDesktopEntry)))
{
    WindowAccessibility::describe(form);
    m_published = m_mpris->start();
    try {
        m_watch = std::make_unique<SystemWatch>(&form->player());
    } catch (const PlayerError &) {
        // No player, nothing to wake: the window reports that itself.
    }
    // The backends answer over the system bus, synchronously: after the
    // window is shown and the first station is on its way, not before.
    if (m_watch)
        QTimer::singleShot(0, m_watch.get(), &SystemWatch::start);
}

// The services go first: nothing may reach the controls or the player once
// they are gone.
DesktopIntegration::~DesktopIntegration()
{
    m_watch.reset();
    m_mpris.reset();
    m_controls.reset();
}
