// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioOutput.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_sample_spec;

// The connection to the sound server: libpulse's threaded main loop and one
// context, shared by every stream the engine plays (PulseAudio, or PipeWire
// through pipewire-pulse). Its calls never wait on the server: only the
// streams' own calls do, each with a deadline or an abort flag.
class PulseConnection final : public AudioOutput,
                              public std::enable_shared_from_this<PulseConnection>
{
public:
    // Throws PlayerError when libpulse's loop cannot run.
    PulseConnection();
    ~PulseConnection() override;

    // Connects, or connects again after the server went away. Waits until
    // the server answers, at most until deadline or abort; the reason it
    // could not otherwise (English, the library's).
    bool ready(std::chrono::steady_clock::time_point deadline, const std::atomic<bool> &abort,
               QByteArray &why) override;
    // Wakes every stream waiting on the server, so that it looks at its
    // abort flag.
    void wakeAll() override;
    std::shared_ptr<AudioPlayback> playback(const AudioFormat &format) override;

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }

private:
    void connect();
    bool answers(std::chrono::steady_clock::time_point deadline, const std::atomic<bool> &abort,
                 QByteArray &why);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

// One stream's sound on the server, in 16-bit samples. A large buffer
// kept by the server (2 s) with a small start threshold: sound starts with
// the first tenth of a second and the engine then wakes about once a second
// to refill it. The stream's volume is the server's, applied as it mixes, so
// a change is heard at once even with the buffer full.
class PulsePlayback final : public AudioPlayback
{
public:
    using Format = AudioFormat;

    PulsePlayback(std::shared_ptr<PulseConnection> connection, Format format);
    ~PulsePlayback() override;

    const Format &format() const override { return m_format; }
    // Opens the stream at volume (0 to 100, cubic), before its first sample.
    bool open(int volume, const QByteArray &name, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool> &abort, QByteArray &why) override;
    // Waits for room; false once aborted or killed, when the server dropped
    // the stream, or when it took nothing for a few seconds while the
    // stream played (a server that stalls). Once the server holds enough,
    // the sound waits in a ring of the stream's own until the server asks
    // for more, about once a second, and goes out on the loop's thread then.
    bool write(const void *data, std::size_t bytes, const std::atomic<bool> &abort) override;
    // Waits for what the server holds to be heard.
    void drain(const std::atomic<bool> &abort) override;
    // From any thread: the stream's sound stops now, its buffer dropped.
    void kill() override;
    void setVolume(int volume) override;
    void setName(const QByteArray &name) override;
    // Corked, the server plays nothing and keeps what it holds; the writes
    // then wait for room, and the stream's reader with them.
    void setPaused(bool paused) override;
    // Whether the server holds the start threshold, and so plays.
    bool started() override;
    // The stream's played time, once its sound started.
    std::optional<double> playedSeconds() override;
    double heldSeconds() override;

    // On the loop's thread: the server asks for more, it ran dry, the
    // stream's state changed.
    void serverWants();
    void serverRanDry();
    void streamChanged();

private:
    bool createStream(const QByteArray &name, pa_sample_spec &spec, QByteArray &why);
    bool connectStream(int volume, const pa_sample_spec &spec, QByteArray &why);
    bool awaitReady(pa_threaded_mainloop *loop, std::chrono::steady_clock::time_point deadline,
                    const std::atomic<bool> &abort, QByteArray &why);
    bool holdsStart() const;
    void close();
    std::size_t toRing(const char *data, std::size_t bytes);
    std::size_t ringBytes() const;
    void flush();
    enum class Await { Room, Empty };
    bool awaitRing(const std::atomic<bool> &abort, Await until);
    bool flushNow();
    std::size_t blockBytes() const;
    double heldLocked();
    double bytesPerSecond() const;

    std::shared_ptr<PulseConnection> m_connection;
    Format m_format;
    pa_stream *m_stream = nullptr; // under the main loop's lock; null once killed
    bool m_started = false; //         and so is this,
    std::chrono::steady_clock::time_point m_ranDry; // when it last ran dry, and
    std::size_t m_written = 0; //      what was written to it
    std::chrono::steady_clock::time_point m_lastTiming; // asked for; and
    // Under the main loop's lock: the volume asked for, and how many looks
    // at the clock still read back the server's.
    static constexpr int volumeCheckCount = 3;
    int m_volume = 100;
    int m_volumeChecks = 0;

    // What the server has not asked for yet, under m_ringMutex (taken
    // under the loop's lock, never the other way round): the reader waits
    // on it, not on the loop, so that its wait has a deadline of its own.
    std::mutex m_ringMutex;
    std::condition_variable m_ringChanged;
    std::vector<char> m_ring;
    std::size_t m_ringStart = 0;
    std::size_t m_ringHeld = 0;
    std::chrono::steady_clock::time_point m_lastTaken; // the server took sound
    bool m_corked = false;
    std::atomic<bool> m_killed{false};
    std::atomic<bool> m_lost{false}; // the server dropped the stream
};
