#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>

// One event of the engine, as plain values.
struct EngineEvent
{
    enum Kind { StartFile, FileLoaded, EndFile, PlaybackRestart, Property, Log, Other };
    enum EndReason { Eof, Stop, Quit, Error, Redirect };

    Kind kind = Other;
    qint64 entry = 0; // the playlist entry an event is about
    EndReason endReason = Stop; // EndFile
    bool unknownFormat = false; // EndFile, Error: the bytes were not audio
    bool noAudioOutput = false; // EndFile, Error: the sound system refused
    qint64 insertedEntry = 0; // EndFile, Redirect: first entry a playlist added
    int insertedCount = 0; //   and how many
    QByteArray property; // Property: its name
    QVariant value; // Property: bool, qint64, double, QByteArray or a
                    //   QVariantMap of QByteArray; invalid when unavailable
    QString logLine; // Log: "prefix: text"
};

// The one place that talks to libmpv: an engine set up for untrusted live
// radio, its commands, and its events turned into plain values. Not
// thread-safe except for the wakeup, which libmpv calls from its own threads.
class MpvSession
{
public:
    // wakeup runs on one of libmpv's threads whenever events wait: it must only
    // post a call to the thread that drains them. Throws PlayerError.
    explicit MpvSession(std::function<void()> wakeup);
    // Returns at once: the engine is shut down on a thread of its own, since
    // that can wait on a network read or a name lookup.
    ~MpvSession();
    MpvSession(const MpvSession &) = delete;
    MpvSession &operator=(const MpvSession &) = delete;

    // Replaces what plays; returns the new playlist entry's id. Throws PlayerError.
    qint64 load(const QString &url);
    void stop();
    // mpv's volume is already on a cubic curve: 50 is about -18 dB. Heard at
    // once when lowered; see the definition for raising it.
    void setVolume(int volume);
    // The answer comes as a Property event for "audio-pts".
    void requestAudioTime();

    // Takes the next waiting event without blocking; false when none waits.
    bool next(EngineEvent &event);

private:
    void setMixerVolume(int volume, bool withOutput);
    bool setOutputVolume();

    struct mpv_handle *m_mpv = nullptr;
    std::function<void()> m_wakeup;
    int m_volume = 100; // what the user asked for
    int m_mixerVolume = 100; // what the engine's own mixer is set to
    bool m_outputToRebase = false;
};
