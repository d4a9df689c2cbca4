// SPDX-License-Identifier: GPL-3.0-or-later
#include "MpvEngine.h"

#include "MpvSession.h"

#include <clocale>
#include <mutex>

namespace {

ThreadedEngine::SessionMaker mpvSessions()
{
    // libmpv refuses to start unless numbers are formatted the C way, and
    // QApplication sets the locale from the environment. Once, before the
    // first engine thread: the locale is the whole process's, and a later
    // change could race with engine threads inside libmpv.
    static std::once_flag localeSet;
    std::call_once(localeSet, [] { std::setlocale(LC_NUMERIC, "C"); });
    return [](std::function<void()> wakeup, bool alone) -> std::unique_ptr<EngineSession> {
        return std::make_unique<MpvSession>(std::move(wakeup), alone);
    };
}

} // namespace

MpvEngine::MpvEngine() : MpvEngine(std::function<void()>()) { }

MpvEngine::MpvEngine(std::function<void()> wakeup)
    : ThreadedEngine(mpvSessions(), std::move(wakeup))
{ }
