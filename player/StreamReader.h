// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEngine.h"
#include "AudioOutput.h"
#include "PacketQueue.h"
#include "StreamPlayout.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct AVPacket;
struct AVStream;

// Where the engine's threads leave their events for the engine thread.
class EventSink
{
public:
    explicit EventSink(std::function<void()> wakeup) : m_wakeup(std::move(wakeup)) { }

    void post(EngineEvent event);
    bool next(EngineEvent &event);
    // After this no event is kept and the wakeup is never called again.
    void close();

private:
    std::mutex m_mutex;
    std::deque<EngineEvent> m_events;
    std::function<void()> m_wakeup;
    bool m_closed = false;
};

// One stream, from its opening to its end. Two threads of its own: this
// one reads the network (every read can wait, 10 s at most) into a bounded
// queue, and the playout (StreamPlayout) decodes and writes to the sound
// server (every write can wait on it), so that neither stops the other and
// a pause keeps reading. The engine thread only starts it, and drops it at
// once when another stream or a stop replaces it: both threads then end by
// themselves.
class StreamReader : public std::enable_shared_from_this<StreamReader>
{
public:
    struct Settings
    {
        QString url;
        int attempt = 0;
        int volume = 100;
        QByteArray mediaName;
        int cushionMs = 0;
    };

    // What the queue keeps: at most a few MiB normally, reading on only
    // once a block was taken when it holds a little more than the cushion;
    // while paused, all that comes, up to at least ten minutes of a
    // 320 kbit/s stream.
    static constexpr PacketQueue::Bounds usualBounds{std::size_t{3} << 20, 30.0, 2.0};
    static constexpr PacketQueue::Bounds pausedBounds{std::size_t{40} << 20, 660.0, 0.0};
    static PacketQueue::Bounds boundsFor(int cushionMs, bool paused);

    // Starts the thread; its events go to sink, its sound to output.
    static std::shared_ptr<StreamReader> start(Settings settings, std::shared_ptr<EventSink> sink,
                                               std::shared_ptr<AudioOutput> output);
    StreamReader(Settings settings, std::shared_ptr<EventSink> sink,
                 std::shared_ptr<AudioOutput> output);

    // From the engine thread; none of them waits on the network, and only
    // on the sound server's lock, which its own thread never holds long.
    void abort();
    void setVolume(int volume);
    void setMediaName(const QByteArray &name);
    // Paused, the output is corked and the reading goes on into the queue,
    // whose bound is the larger one for the rest of this stream.
    void setPaused(bool paused);
    void setCushion(int milliseconds);
    std::optional<double> playedSeconds();

private:
    struct Demuxer;

    void run();
    bool open(Demuxer &demuxer);
    bool connectTo(Demuxer &demuxer, const QByteArray &address);
    static QByteArray declaredContainer(const Demuxer &demuxer, bool mms);
    bool openContainer(Demuxer &demuxer, const QByteArray &address, const QByteArray &container);
    bool findAudio(Demuxer &demuxer);
    void play(Demuxer &demuxer);
    void tellLoaded(Demuxer &demuxer, const AVStream &stream);
    void readAll(Demuxer &demuxer);
    bool rejoin(Demuxer &demuxer);
    static double secondsOf(const Demuxer &demuxer, const AVPacket &packet, double rate);
    void announcedHeaders(const QVariantMap &headers);
    static bool metadataMayHaveChanged(Demuxer &demuxer, bool first);
    std::optional<QVariantMap> lookAtMetadata(Demuxer &demuxer, bool first);
    static FailureCause causeOf(int code, bool timedOut, bool notAudio,
                                const std::vector<QString> &messages);
    void failOpening(const Demuxer &demuxer, int code, bool notAudio);
    void post(EngineEvent event);
    void end(EngineEvent::EndReason reason, const FailureCause &cause, bool notAudio = false,
             bool noOutput = false);
    std::shared_ptr<StreamPlayout> playout();

    const Settings m_settings;
    const std::shared_ptr<EventSink> m_sink;
    const std::shared_ptr<AudioOutput> m_output;
    const std::shared_ptr<PacketQueue> m_queue;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_halt{false}; // the stream is over: the reading stops
    double m_icyRate = 0.0; // the reader thread's own
    bool m_rejoining = false; //  and so is this
    mutable std::mutex m_mutex; // over what the engine thread changes or reads
    int m_volume;
    QByteArray m_mediaName;
    bool m_paused = false;
    bool m_everPaused = false; // the queue's bound is the paused one
    int m_cushionMs;
    std::shared_ptr<StreamPlayout> m_playout; // once the stream opened
};
