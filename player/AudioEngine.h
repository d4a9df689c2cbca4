#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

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

// What the player needs of a sound engine. The engine is made with a wakeup
// function, which it may call from any thread whenever events wait; every
// other call comes from the player's thread.
class AudioEngine
{
public:
    virtual ~AudioEngine() = default;
    AudioEngine(const AudioEngine &) = delete;
    AudioEngine &operator=(const AudioEngine &) = delete;

    // Replaces what plays; returns the new playlist entry's id. Throws PlayerError.
    virtual qint64 load(const QString &url) = 0;
    virtual void stop() = 0;
    // 0 to 100, on a perceptual curve; kept for every later stream.
    virtual void setVolume(int volume) = 0;
    // The answer comes as a Property event for "audio-pts".
    virtual void requestAudioTime() = 0;
    // Takes the next waiting event without blocking; false when none waits.
    virtual bool next(EngineEvent &event) = 0;

protected:
    AudioEngine() = default;
};
