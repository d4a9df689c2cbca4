// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

// 16-bit signed samples, interleaved, in the machine's byte order.
struct AudioFormat
{
    int rate = 0;
    int channels = 0;
    bool operator==(const AudioFormat &other) const
    {
        return rate == other.rate && channels == other.channels;
    }
};

// One stream's sound on a sound system. The stream's reader opens it,
// writes to it and drains it, on the reader's thread; the engine thread
// silences it, sets its volume, name and pause, and reads its clock, and
// none of those waits on the sound system.
class AudioPlayback
{
public:
    virtual ~AudioPlayback() = default;
    AudioPlayback(const AudioPlayback &) = delete;
    AudioPlayback &operator=(const AudioPlayback &) = delete;

    virtual const AudioFormat &format() const = 0;
    // Opens the stream at volume (0 to 100, on the one cubic curve), before
    // its first sample; name is the mixer's. why: the reason it could not,
    // in English.
    virtual bool open(int volume, const QByteArray &name,
                      std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool> &abort, QByteArray &why)
        = 0;
    // Waits for room; false once aborted or killed, or when the sound system
    // dropped the stream or stopped taking sound.
    virtual bool write(const void *data, std::size_t bytes, const std::atomic<bool> &abort) = 0;
    // Waits for what the sound system holds to be heard.
    virtual void drain(const std::atomic<bool> &abort) = 0;
    // From any thread: the sound stops now, what is held is dropped.
    virtual void kill() = 0;
    virtual void setVolume(int volume) = 0;
    virtual void setName(const QByteArray &name) = 0;
    // Paused, nothing plays and what is held is kept; writes wait for room.
    virtual void setPaused(bool paused) = 0;
    // Whether the sound system plays the stream's sound.
    virtual bool started() = 0;
    // The stream's played time, once its sound started.
    virtual std::optional<double> playedSeconds() = 0;
    // What the sound system holds and has not played yet.
    virtual double heldSeconds() = 0;

protected:
    AudioPlayback() = default;
};

// One sound system, shared by every stream an engine plays.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    // Connects, or connects again after the sound system went away; waits
    // until it answers, at most until deadline or abort. why: in English.
    virtual bool ready(std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool> &abort, QByteArray &why)
        = 0;
    // Wakes every stream waiting on the sound system, so that it looks at
    // its abort flag.
    virtual void wakeAll() = 0;
    virtual std::shared_ptr<AudioPlayback> playback(const AudioFormat &format) = 0;

protected:
    AudioOutput() = default;
};
