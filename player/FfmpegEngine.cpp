// SPDX-License-Identifier: GPL-3.0-or-later
#include "FfmpegEngine.h"

#include "OutputChooser.h"
#include "StreamReader.h"

FfmpegSession::FfmpegSession(std::function<void()> wakeup)
    : m_sink(std::make_shared<EventSink>(std::move(wakeup)))
    , m_output(OutputChooser::forThisMachine())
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

// Only what the link holds is kept for now, not the ten minutes libmpv's
// cache keeps: a longer pause ends in the station dropping the stream,
// which the player meets by opening it again.
void FfmpegSession::setPaused(bool paused)
{
    if (m_reader)
        m_reader->setPaused(paused);
}

// Not kept yet: the sound starts with the first of it.
void FfmpegSession::setCushion(int /*milliseconds*/) { }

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
