// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopIntegration.h"

#include "Form1Controls.h"
#include "MediaPlayer.h"
#include "MprisService.h"
#include "SystemWatch.h"
#include "Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QTimer>

namespace {

// The name of the desktop file the program installs, without ".desktop".
const char *const kDesktopEntry = "tavilor";

// A plain top-level widget reads as a "filler" to assistive technology,
// which then neither announces it as a window nor by its title. The main
// window is a window.
QAccessibleInterface *mainWindowInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("TForm1") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

// Installed as the application starts, before any window can have been
// asked for: an interface once made is kept for the widget's lifetime.
void installAccessibleFactory()
{
    QAccessible::installFactory(mainWindowInterface);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installAccessibleFactory)

DesktopIntegration::DesktopIntegration(TForm1 *form)
    : m_controls(std::make_unique<Form1Controls>(form))
    , m_mpris(std::make_unique<MprisService>(m_controls.get(), QLatin1String(kDesktopEntry)))
{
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
