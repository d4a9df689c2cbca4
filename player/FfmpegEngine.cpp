// SPDX-License-Identifier: GPL-3.0-or-later
#include "FfmpegEngine.h"

#include "AlsaOutput.h"
#include "OutputChooser.h"
#include "StreamReader.h"

#include <QtGlobal>
#include <algorithm>

namespace {

// TAVILOR_AUDIO_OUTPUT=alsa plays through ALSA's default PCM whatever sound
// server runs (the tests' sound card); read once, at the first engine.
std::shared_ptr<AudioOutput> soundOutput()
{
    static const bool alsa = qgetenv("TAVILOR_AUDIO_OUTPUT") == "alsa";
    if (alsa)
        return std::make_shared<AlsaOutput>();
    return OutputChooser::forThisMachine();
}

} // namespace

FfmpegSession::FfmpegSession(std::function<void()> wakeup)
    : m_sink(std::make_shared<EventSink>(std::move(wakeup))), m_output(soundOutput())
{ }

FfmpegSession::~FfmpegSession()
{
    if (m_reader)
        m_reader->abort();
    m_sink->close();
}

// The stream playing is dropped at once: its sound stops and its reads end
// at their next look at the abort flag, within a tenth of a second.
void FfmpegSession::dropStream()
{
    if (!m_reader)
        return;
    m_reader->abort();
    m_reader.reset();
    EngineEvent ended;
    ended.kind = EngineEvent::EndFile;
    ended.endReason = EngineEvent::Stop;
    ended.attempt = m_attempt;
    m_sink->post(std::move(ended));
    m_attempt = 0;
}

void FfmpegSession::load(const QString &url, int attempt)
{
    dropStream();
    m_attempt = attempt;
    m_loaded = attempt;
    EngineEvent started;
    started.kind = EngineEvent::StartFile;
    started.attempt = attempt;
    m_sink->post(std::move(started));
    StreamReader::Settings settings;
    settings.url = url;
    settings.attempt = attempt;
    settings.volume = m_volume;
    settings.mediaName = m_mediaName;
    settings.cushionMs = m_cushionMs;
    m_reader = StreamReader::start(std::move(settings), m_sink, m_output);
}

void FfmpegSession::stop()
{
    dropStream();
}

void FfmpegSession::setVolume(int volume)
{
    m_volume = volume;
    if (m_reader)
        m_reader->setVolume(volume);
}

// The reader goes on into its queue while paused; a load or stop ends the
// pause with the stream.
void FfmpegSession::setPaused(bool paused)
{
    if (m_reader)
        m_reader->setPaused(paused);
}

void FfmpegSession::setCushion(int milliseconds)
{
    m_cushionMs = std::max(0, milliseconds);
    if (m_reader)
        m_reader->setCushion(m_cushionMs);
}

void FfmpegSession::setStreamName(const QString &name)
{
    m_mediaName = name.toUtf8();
    if (m_reader)
        m_reader->setMediaName(m_mediaName);
}

void FfmpegSession::requestAudioTime()
{
    EngineEvent reply;
    reply.kind = EngineEvent::Property;
    reply.property = "audio-pts";
    reply.attempt = m_loaded;
    if (m_reader) {
        if (const std::optional<double> played = m_reader->playedSeconds())
            reply.value = *played;
    }
    m_sink->post(std::move(reply));
}

bool FfmpegSession::next(EngineEvent &event)
{
    return m_sink->next(event);
}

namespace {

// Every session hears its own causes: no log is shared between engines.
std::unique_ptr<EngineSession> ffmpegSession(std::function<void()> wakeup)
{
    return std::make_unique<FfmpegSession>(std::move(wakeup));
}

} // namespace

FfmpegEngine::FfmpegEngine() : FfmpegEngine(std::function<void()>()) { }

FfmpegEngine::FfmpegEngine(std::function<void()> wakeup)
    : ThreadedEngine(ffmpegSession, std::move(wakeup))
{ }
