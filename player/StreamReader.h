// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEngine.h"
#include "AudioOutput.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AudioDecoder;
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

// One stream, from its opening to its end, read on a thread of its own:
// every read of the network can wait (10 s at most), and so can every write
// to the sound server, so the engine thread only starts it, and drops it at
// once when another stream or a stop replaces it.
class StreamReader
{
public:
    struct Settings
    {
        QString url;
        int attempt = 0;
        int volume = 100;
        QByteArray mediaName;
    };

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
    // Paused, the output is corked and reading stops once it is full: what
    // is kept is what the server, the socket and the station hold.
    void setPaused(bool paused);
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
    bool decodeAll(Demuxer &demuxer, AudioDecoder &decoder);
    bool output(const AudioFormat &format, const int16_t *samples, std::size_t bytes);
    bool openPlayback(const AudioFormat &format);
    QByteArray mixerName() const;
    void announced(const QByteArray &name);
    static bool metadataMayHaveChanged(Demuxer &demuxer, bool first);
    void lookAtMetadata(Demuxer &demuxer, bool first);
    static FailureCause causeOf(int code, bool timedOut, bool notAudio,
                                const std::vector<QString> &messages);
    void failOpening(const Demuxer &demuxer, int code, bool notAudio);
    void post(EngineEvent event);
    void end(EngineEvent::EndReason reason, const FailureCause &cause, bool notAudio = false,
             bool noOutput = false);

    const Settings m_settings;
    const std::shared_ptr<EventSink> m_sink;
    const std::shared_ptr<AudioOutput> m_output;
    std::atomic<bool> m_abort{false};
    mutable std::mutex m_mutex; // over what the engine thread changes or reads
    int m_volume;
    QByteArray m_mediaName; // empty: the station's announced name
    QByteArray m_announcedName; // icy-name, once read
    bool m_paused = false;
    std::shared_ptr<AudioPlayback> m_playback;
    bool m_restarted = false; // sound started: PlaybackRestart said
    QByteArray m_outputFailure; // why the sound server took no more
};
