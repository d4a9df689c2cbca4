// SPDX-License-Identifier: GPL-3.0-or-later
#include "DefaultPlayer.h"

#include "BuiltInEngine.h"
#include "RadioPlayer.h"

std::function<MediaPlayer *(QObject *owner)> startDefaultPlayer()
{
    auto early
        = std::make_shared<std::unique_ptr<BuiltInEngine>>(std::make_unique<BuiltInEngine>());
    const RadioPlayer::EngineFactory engines
        = [early](std::function<void()> wakeup) -> std::unique_ptr<AudioEngine> {
        if (std::unique_ptr<BuiltInEngine> engine = std::move(*early)) {
            engine->setWakeup(std::move(wakeup));
            return engine;
        }
        return std::make_unique<BuiltInEngine>(std::move(wakeup));
    };
    return [engines](QObject *owner) {
        return new RadioPlayer(owner, engines);
    };
}
