// SPDX-License-Identifier: GPL-3.0-or-later
#include "MpvEngine.h"

#include "MpvSession.h"

#include <clocale>

namespace {

ThreadedEngine::SessionMaker mpvSessions()
{
    // libmpv refuses to start unless numbers are formatted the C way, and
    // QApplication sets the locale from the environment. Here, before the
    // engine thread starts: the locale is the whole process's.
    std::setlocale(LC_NUMERIC, "C");
    return [](std::function<void()> wakeup) -> std::unique_ptr<EngineSession> {
        return std::make_unique<MpvSession>(std::move(wakeup));
    };
}

} // namespace

MpvEngine::MpvEngine() : MpvEngine(std::function<void()>()) { }

MpvEngine::MpvEngine(std::function<void()> wakeup)
    : ThreadedEngine(mpvSessions(), std::move(wakeup))
{ }
