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

struct pw_stream;
class PipeWireLoop;
class PipeWireCore;

// PipeWire's own protocol, for a session without pipewire-pulse: one thread
// loop and one context for the engine's life, and a connection to the
// server made again whenever the last one failed. Its calls never wait on
// the server but in ready(), by a deadline.
class PipeWireConnection final : public AudioOutput,
                                 public std::enable_shared_from_this<PipeWireConnection>
{
public:
    PipeWireConnection();
    ~PipeWireConnection() override;

    // Connects when there is no live connection, then waits for the server
    // to answer a round trip: a server that takes the socket and never
    // answers is met here, by deadline.
    bool ready(std::chrono::steady_clock::time_point deadline, const std::atomic<bool> &abort,
               QByteArray &why) override;
    void wakeAll() override;
    std::shared_ptr<AudioPlayback> playback(const AudioFormat &format) override;

    const std::shared_ptr<PipeWireLoop> &loop() const { return m_loop; }
    // The connection ready() last found live; under the loop's lock.
    std::shared_ptr<PipeWireCore> core() const { return m_core; }

private:
    const std::shared_ptr<PipeWireLoop> m_loop;
    std::shared_ptr<PipeWireCore> m_core; // under the loop's lock
};

// One stream's sound as a PipeWire stream node. The graph takes a quantum at
// a time, so the sound waits here, in a ring of two seconds that the graph's
// data thread empties; the reader refills it a second at a time, and so
// wakes about once a second. The volume is the node's own, applied as the
// graph pulls each quantum: heard with the next one, whatever the ring holds.
class PipeWirePlayback final : public AudioPlayback
{
public:
    PipeWirePlayback(std::shared_ptr<PipeWireConnection> connection, AudioFormat format);
    ~PipeWirePlayback() override;

    const AudioFormat &format() const override { return m_format; }
    bool open(int volume, const QByteArray &name, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool> &abort, QByteArray &why) override;
    // Waits for room; false once aborted or killed, once the server dropped
    // the stream, or when the graph took nothing for a few seconds while
    // the stream played (a server that stalls).
    bool write(const void *data, std::size_t bytes, const std::atomic<bool> &abort) override;
    void drain(const std::atomic<bool> &abort) override;
    void kill() override;
    void setVolume(int volume) override;
    void setName(const QByteArray &name) override;
    // The node inactive: the graph pulls nothing and the ring keeps what it
    // holds; no stall is counted meanwhile.
    void setPaused(bool paused) override;
    bool started() override;
    std::optional<double> playedSeconds() override;
    double heldSeconds() override;

    // The graph's side, on its data thread, and the loop's events.
    void process();
    void stateChanged(int state);
    void controlChanged(uint32_t id, const float *values, uint32_t count);

private:
    bool createStream(const QByteArray &name, QByteArray &why);
    bool connectStream(QByteArray &why);
    bool awaitReady(std::chrono::steady_clock::time_point deadline, const std::atomic<bool> &abort,
                    QByteArray &why);
    void applyVolume();
    void close();
    bool waitForRoom(std::size_t frames, const std::atomic<bool> &abort, bool draining);
    bool usable() const;
    std::size_t frameBytes() const;

    std::shared_ptr<PipeWireConnection> m_connection;
    std::shared_ptr<PipeWireCore> m_core; // the connection the stream is on
    AudioFormat m_format;
    struct Listener;
    std::unique_ptr<Listener> m_listener; // the stream's events, to this
    pw_stream *m_stream = nullptr; // under the loop's lock; null once closed

    // The ring: its two counts of frames only grow; the writer moves one,
    // the data thread the other.
    std::vector<int16_t> m_ring;
    std::size_t m_capacity = 0; // in frames
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_consumed{0};
    std::atomic<bool> m_playing{false}; // the start threshold reached
    std::atomic<bool> m_killed{false};
    std::atomic<bool> m_failed{false}; // the server dropped the stream
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_draining{false}; // the start threshold no longer waited for
    std::atomic<int> m_state{0}; // the stream's, as last told
    std::atomic<std::size_t> m_wanted{0}; // frames of room the writer waits for

    std::mutex m_waitMutex;
    std::condition_variable m_roomMade;

    // Under the loop's lock: the volume asked for, and for how long a
    // volume the session manager puts back is overridden.
    static constexpr int volumeCheckCount = 3;
    int m_volume = 100;
    int m_volumeChecks = 0;
};
