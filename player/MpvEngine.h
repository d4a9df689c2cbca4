// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ThreadedEngine.h"

// libmpv's engine on a thread of its own (see MpvSession).
class MpvEngine final : public ThreadedEngine
{
public:
    MpvEngine();
    explicit MpvEngine(std::function<void()> wakeup);
};
