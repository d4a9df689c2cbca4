// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioOutput.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The sound outputs in the order they are tried, each made the first time
// it is tried and kept: whichever answers first at each stream's opening
// plays it, so that a server that appears or goes away later is met. An
// output that refuses at once (no server there) leads to the next; one that
// takes the whole deadline (a server there that stalls) ends the search,
// so that a stalled server is never passed over for the bare sound card.
class OutputChooser final : public AudioOutput, public std::enable_shared_from_this<OutputChooser>
{
public:
    using Factory = std::function<std::shared_ptr<AudioOutput>()>;

    explicit OutputChooser(std::vector<Factory> factories);
    // libpulse (PulseAudio, or PipeWire through pipewire-pulse), then
    // PipeWire's own protocol, then the sound card where no sound server is
    // set up. Throws PlayerError when libpulse's loop cannot run.
    static std::shared_ptr<OutputChooser> forThisMachine();

    // Whether this session has a sound server: a socket of PulseAudio's or
    // PipeWire's where their libraries look for it, or an address naming
    // one elsewhere. variable reads the environment, exists the files.
    using Variable = std::function<QByteArray(const char *name)>;
    using Exists = std::function<bool(const QByteArray &path)>;
    static bool soundServerSetUp(const Variable &variable, const Exists &exists);

    bool ready(std::chrono::steady_clock::time_point deadline, const std::atomic<bool> &abort,
               QByteArray &why) override;
    void wakeAll() override;
    // A stream that chooses its output as it opens, and stays on it.
    std::shared_ptr<AudioPlayback> playback(const AudioFormat &format) override;

    // The first output that answers, by deadline; null when none does.
    std::shared_ptr<AudioOutput> choose(std::chrono::steady_clock::time_point deadline,
                                        const std::atomic<bool> &abort, QByteArray &why);

private:
    std::shared_ptr<AudioOutput> output(std::size_t index);

    std::mutex m_mutex;
    std::vector<Factory> m_factories;
    std::vector<std::shared_ptr<AudioOutput>> m_outputs; // made so far, by index
};
