// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ThreadedEngine.h"

#include <memory>

class EventSink;
class AudioOutput;
class StreamReader;

// The engine of our own: FFmpeg reads and decodes the stream, the sound
// server's library plays it. The engine thread carries out the player's
// commands; each stream is read on a thread of its own (StreamReader) into a
// queue that another (StreamPlayout) decodes and plays from, and the sound
// goes out on the sound library's own thread, so that no command ever waits
// on the network or the sound server.
class FfmpegSession final : public EngineSession
{
public:
    explicit FfmpegSession(std::function<void()> wakeup);
    // Silences the stream at once; its thread ends by itself.
    ~FfmpegSession() override;

    void load(const QString &url, int attempt) override;
    void stop() override;
    void setVolume(int volume) override;
    void setPaused(bool paused) override;
    void setCushion(int milliseconds) override;
    void requestAudioTime() override;
    void setStreamName(const QString &name) override;
    bool next(EngineEvent &event) override;

private:
    void dropStream();

    std::shared_ptr<EventSink> m_sink;
    std::shared_ptr<AudioOutput> m_output;
    std::shared_ptr<StreamReader> m_reader;
    int m_attempt = 0; // of the stream now read; 0 when none
    int m_loaded = 0; // of the last load
    int m_volume = 100;
    int m_cushionMs = 0;
    QByteArray m_mediaName; // empty: the station's announced name
};

class FfmpegEngine final : public ThreadedEngine
{
public:
    FfmpegEngine();
    explicit FfmpegEngine(std::function<void()> wakeup);
};
