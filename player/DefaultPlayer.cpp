// SPDX-License-Identifier: GPL-3.0-or-later
#include "DefaultPlayer.h"

#include "FfmpegEngine.h"
#include "RadioPlayer.h"

// Parks one engine built ahead in a slot that the returned function and its copies share.
std::function<MediaPlayer *(QObject *owner)> startDefaultPlayer()
{
    // std::function needs a copyable callable, which a captured unique_ptr would prevent.
    auto early = std::make_shared<std::unique_ptr<FfmpegEngine>>(std::make_unique<FfmpegEngine>());
    const RadioPlayer::EngineFactory engines
        = [early](std::function<void()> wakeup) -> std::unique_ptr<AudioEngine> {
        // The move leaves the slot null, so a second call falls through.
        if (std::unique_ptr<FfmpegEngine> engine = std::move(*early)) {
            engine->setWakeup(std::move(wakeup));
            return engine;
        }
        return std::make_unique<FfmpegEngine>(std::move(wakeup));
    };
    return [engines](QObject *owner) {
        return new RadioPlayer(owner, engines);
    };
}
