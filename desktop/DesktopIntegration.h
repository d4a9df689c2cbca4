// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

class Form1Controls;
class MprisService;
class SystemWatch;
class TForm1;

// The main window's presence on the desktop beyond its own frame: the media
// keys and the shell's media controls (MPRIS 2), what screen readers need
// beyond the form description, and the network and sleep events that bring
// the player back at once. Lives as long as the window it was made for, and
// no longer.
class DesktopIntegration
{
public:
    explicit DesktopIntegration(TForm1 *form);
    ~DesktopIntegration();
    DesktopIntegration(const DesktopIntegration &) = delete;
    DesktopIntegration &operator=(const DesktopIntegration &) = delete;

    // False when there is no session bus to be seen on: not an error.
    bool published() const { return m_published; }

private:
    std::unique_ptr<Form1Controls> m_controls;
    std::unique_ptr<MprisService> m_mpris;
    std::unique_ptr<SystemWatch> m_watch;
    bool m_published = false;
};
