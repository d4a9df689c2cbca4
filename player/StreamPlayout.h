// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEngine.h"
#include "AudioOutput.h"
#include "PacketQueue.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class AudioDecoder;
class EventSink;

// The second half of one stream: it takes the packets the network reader
// queued, decodes them and writes the sound to the output, on a thread of
// its own, so that a write waiting on the sound server never stops the
// reading, and a pause keeps reading into the queue.
//
// It holds the sound back until the cushion is kept ahead (in the queue and
// the sound server) at the start and after the output ran dry, telling the
// player some four times a second meanwhile, and at each quarter second of
// sound the queue grows by. Playing steadily, it waits for
// a block of sound at a time, or on the sound server's room, and so wakes
// about once a second.
//
// Its thread is the only one that decodes, writes, drains and posts the end;
// the engine thread sets volume, name, pause and cushion and reads the
// clock, under m_mutex, which no wait on the sound server holds.
class StreamPlayout
{
public:
    struct Settings
    {
        int attempt = 0;
        int volume = 100;
        QByteArray mediaName;
        int cushionMs = 0;
    };

    StreamPlayout(Settings settings, std::shared_ptr<EventSink> sink,
                  std::shared_ptr<AudioOutput> output, std::shared_ptr<PacketQueue> queue,
                  const std::atomic<bool> &abort, std::atomic<bool> &halt);
    ~StreamPlayout();
    StreamPlayout(const StreamPlayout &) = delete;
    StreamPlayout &operator=(const StreamPlayout &) = delete;

    // The reader's thread, before run starts.
    void setDecoder(std::unique_ptr<AudioDecoder> decoder);
    // The reader's thread, before it finishes the queue: how the stream ended.
    void setEnd(const FailureCause &cause) { m_endCause = cause; }
    // The playout's own thread, until the stream ends or is aborted.
    void run();

    // From the engine thread (the rate and name from the reader's as well).
    void kill();
    void setVolume(int volume);
    void setMediaName(const QByteArray &name);
    void announced(const QByteArray &name);
    void setPaused(bool paused);
    void setCushion(int milliseconds) { m_cushionMs = milliseconds; }
    void setStreamRate(double bytesPerSecond) { m_icyRate = bytesPerSecond; }
    std::optional<double> playedSeconds();

private:
    using Clock = std::chrono::steady_clock;

    bool hold(bool dry);
    void report(bool held);
    double held();
    double cushion() const { return m_cushionMs / 1000.0; }
    bool awaitSound();
    bool playKept();
    bool playPacket(PacketQueue::Entry &entry);
    void finish();
    bool output(const AudioFormat &format, const int16_t *samples, std::size_t bytes);
    bool openPlayback(const AudioFormat &format);
    QByteArray mixerName() const;
    void post(EngineEvent event);
    void postProperty(const char *name, const QVariant &value);
    void end(EngineEvent::EndReason reason, const FailureCause &cause, bool notAudio = false,
             bool noOutput = false);

    const Settings m_settings;
    const std::shared_ptr<EventSink> m_sink;
    const std::shared_ptr<AudioOutput> m_output;
    const std::shared_ptr<PacketQueue> m_queue;
    const std::atomic<bool> &m_abort;
    std::atomic<bool> &m_halt; // set here too: the reading stops
    std::unique_ptr<AudioDecoder> m_decoder;
    FailureCause m_endCause{FailureCause::Ended, 0};
    std::atomic<int> m_cushionMs;
    std::atomic<double> m_icyRate{0.0};
    long long m_packets = 0;

    mutable std::mutex m_mutex; // over what the engine thread changes or reads
    int m_volume;
    QByteArray m_mediaName; // empty: the station's announced name
    QByteArray m_announcedName; // icy-name, once read
    bool m_paused = false;
    std::shared_ptr<AudioPlayback> m_playback;
    bool m_restarted = false; // sound started: PlaybackRestart said
    QByteArray m_outputFailure; // why the sound server took no more
};
