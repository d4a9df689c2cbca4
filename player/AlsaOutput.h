// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioOutput.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class AlsaDevice;

// The machine's "default" PCM through alsa-lib, where no sound server runs.
// Nothing is shared between streams: each opens the device itself.
class AlsaOutput final : public AudioOutput, public std::enable_shared_from_this<AlsaOutput>
{
public:
    AlsaOutput() = default;

    // No server to wait for: the device is opened by each stream, with a
    // deadline of its own.
    bool ready(std::chrono::steady_clock::time_point deadline, const std::atomic<bool> &abort,
               QByteArray &why) override;
    void wakeAll() override;
    std::shared_ptr<AudioPlayback> playback(const AudioFormat &format) override;

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<AlsaDevice>> m_devices;
};

// One stream's sound on the device. Every alsa-lib call on its handle is
// made on one thread of its own (AlsaDevice): the library's calls on one
// handle are not safe from two threads, and a plugin may block in any of
// them (a sound server behind it, a file that takes nothing). The reader's
// writes and the engine's commands only meet that thread through a queue,
// under a lock no alsa-lib call is ever made under, so neither waits on the
// device for longer than their own deadlines.
//
// The device keeps about 2 s with a start threshold of 0.1 s and is refilled
// about once a second. The volume is applied to the samples in software (an
// ALSA mixer control is the machine's, not ours) as they go to the device;
// a change rewinds what the device holds and writes it again at the new
// volume, so it is heard within a few tens of milliseconds. Where the device
// cannot rewind (a resampling plug), what it holds is dropped and written
// again: a gap of a few milliseconds, once per change.
class AlsaPlayback final : public AudioPlayback
{
public:
    explicit AlsaPlayback(AudioFormat format);
    ~AlsaPlayback() override;

    const AudioFormat &format() const override { return m_format; }
    bool open(int volume, const QByteArray &name, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool> &abort, QByteArray &why) override;
    // Waits while the queue is full; false once aborted or killed, or when
    // the device took nothing for a few seconds while playing.
    bool write(const void *data, std::size_t bytes, const std::atomic<bool> &abort) override;
    void drain(const std::atomic<bool> &abort) override;
    void kill() override;
    void setVolume(int volume) override;
    // A PCM has no name in any mixer.
    void setName(const QByteArray &) override { }
    void setPaused(bool paused) override;
    bool started() override;
    std::optional<double> playedSeconds() override;
    double heldSeconds() override;

    std::shared_ptr<AlsaDevice> device() const { return m_device; }

private:
    AudioFormat m_format;
    std::shared_ptr<AlsaDevice> m_device;
};
