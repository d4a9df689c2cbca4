#include "DesktopIntegration.h"

#include "Form1Controls.h"
#include "MprisService.h"
#include "WindowAccessibility.h"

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
}

// The service goes first: nothing may reach the controls once they are gone.
DesktopIntegration::~DesktopIntegration()
{
    m_mpris.reset();
    m_controls.reset();
}
