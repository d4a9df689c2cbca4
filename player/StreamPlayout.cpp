// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamPlayout.h"

#include "AudioDecoder.h"
#include "StreamReader.h"

#include <algorithm>

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// For the sound server to take a stream, before the engine says it has no
// output rather than wait on it.
constexpr auto outputDeadline = std::chrono::seconds(3);
// Packets with not one frame of sound in them: the bytes are not audio.
constexpr long long packetsWithoutSound = 400;
// How often the player hears of the cushion while the sound waits for it.
constexpr auto reportEvery = std::chrono::milliseconds(250);
// Less than this held by the sound server, with nothing queued: it ran dry.
// Looked at only with a cushion, which keeps far more than this while the
// stream arrives in time.
constexpr double dryLevel = 0.02;
// Playing steadily, the queue is taken a block at a time: about once a
// second while the server holds more than this.
constexpr double blockSeconds = 1.0;
// While the sound is held, the player hears of each such step the queue
// grows by, besides the reports on the clock: a server's burst arrives in
// milliseconds, and the player lowers the cushion once it sees it.
constexpr double reportStep = 0.25;

} // namespace

StreamPlayout::StreamPlayout(Settings settings, std::shared_ptr<EventSink> sink,
                             std::shared_ptr<AudioOutput> output,
                             std::shared_ptr<PacketQueue> queue, const std::atomic<bool> &abort,
                             std::atomic<bool> &halt)
    : m_settings(std::move(settings))
    , m_sink(std::move(sink))
    , m_output(std::move(output))
    , m_queue(std::move(queue))
    , m_abort(abort)
    , m_halt(halt)
    , m_cushionMs(m_settings.cushionMs)
    , m_volume(m_settings.volume)
    , m_mediaName(m_settings.mediaName)
{ }

StreamPlayout::~StreamPlayout() = default;

void StreamPlayout::setDecoder(std::unique_ptr<AudioDecoder> decoder)
{
    m_decoder = std::move(decoder);
}

void StreamPlayout::post(EngineEvent event)
{
    if (m_abort)
        return;
    event.attempt = m_settings.attempt;
    m_sink->post(std::move(event));
}

void StreamPlayout::postProperty(const char *name, const QVariant &value)
{
    EngineEvent event;
    event.kind = EngineEvent::Property;
    event.property = name;
    event.value = value;
    post(std::move(event));
}

// The one end of the stream, once the playout started: the reading stops.
void StreamPlayout::end(EngineEvent::EndReason reason, const FailureCause &cause, bool notAudio,
                        bool noOutput)
{
    m_halt = true;
    m_queue->stop();
    EngineEvent event;
    event.kind = EngineEvent::EndFile;
    event.endReason = reason;
    event.cause = cause;
    event.unknownFormat = notAudio;
    event.noAudioOutput = noOutput;
    post(std::move(event));
}

void StreamPlayout::run()
{
    bool dry = false;
    while (hold(dry) && playKept())
        dry = true;
    if (!m_abort && !m_outputFailure.isEmpty())
        end(EngineEvent::Error, FailureCause{FailureCause::NoAudioOutput, 0}, false, true);
    std::shared_ptr<AudioPlayback> playback;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_playback.swap(playback);
}

double StreamPlayout::held()
{
    std::shared_ptr<AudioPlayback> playback;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        playback = m_playback;
    }
    return playback ? playback->heldSeconds() : 0.0;
}

void StreamPlayout::report(bool held)
{
    if (m_cushionMs <= 0)
        return;
    double rate = m_icyRate;
    if (rate <= 0.0 && m_decoder)
        rate = double(m_decoder->bitRate()) / 8.0;
    QVariantMap cushion;
    cushion.insert(QStringLiteral("kept"), m_queue->seconds() + this->held());
    cushion.insert(QStringLiteral("arrival"), m_queue->arrival(Clock::now()));
    cushion.insert(QStringLiteral("rate"), rate);
    cushion.insert(QStringLiteral("held"), held);
    postProperty("cushion", cushion);
}

// Until the cushion is kept, the queue holds all it may, or the stream has
// nothing more to send; false once it ended otherwise. dry: the output ran
// dry, as the player is told.
bool StreamPlayout::hold(bool dry)
{
    bool waited = false;
    for (;;) {
        if (m_abort || m_halt || m_queue->stopped())
            return false;
        const double kept = m_queue->seconds() + held();
        const double wanted = cushion();
        const bool enough
            = (!m_queue->empty() && kept >= wanted) || m_queue->full() || m_queue->finished();
        if (dry) {
            const int percent = wanted > 0.0 ? int(std::min(100.0, 100.0 * kept / wanted)) : 0;
            postProperty("cache-buffering-state", qint64(enough ? 100 : percent));
        }
        if (enough)
            break;
        if (dry && !waited)
            postProperty("paused-for-cache", true);
        waited = true;
        report(true);
        const double step = m_queue->seconds() + reportStep;
        m_queue->waitFor(std::clamp(wanted - held(), 1e-3, step), Clock::now() + reportEvery);
    }
    if (waited)
        report(false);
    if (dry && waited)
        postProperty("paused-for-cache", false);
    return true;
}

// Plays what the queue holds as it comes: true when the output ran dry
// with the stream still open, false once the stream is over.
bool StreamPlayout::playKept()
{
    for (;;) {
        if (m_abort || m_halt)
            return false;
        PacketQueue::Entry entry;
        if (m_queue->take(entry)) {
            if (!playPacket(entry))
                return false;
            continue;
        }
        if (m_queue->stopped())
            return false;
        if (m_queue->finished()) {
            finish();
            return false;
        }
        bool paused = false;
        bool restarted = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            paused = m_paused;
            restarted = m_restarted;
        }
        const double h = held();
        // With no cushion the sound goes on as the packets come, as it
        // always did: a stream arriving just in time is not held back.
        if (restarted && !paused && m_cushionMs > 0 && h < dryLevel)
            return true;
        // A block at a time while the server holds plenty; else each packet
        // as it comes, looking at the output often enough to see it run dry
        // when there is a cushion to hold.
        const double need = h > blockSeconds + 0.5 ? blockSeconds : 1e-3;
        const double wait = m_cushionMs > 0 ? std::clamp(h / 2.0, 0.02, 1.0) : 1.0;
        m_queue->waitFor(
            need,
            Clock::now()
                + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait)));
    }
}

bool StreamPlayout::playPacket(PacketQueue::Entry &entry)
{
    if (entry.metadata)
        postProperty("metadata", *entry.metadata);
    const AudioDecoder::Sink sink
        = [this](const AudioFormat &format, const int16_t *samples, std::size_t bytes) {
              return output(format, samples, bytes);
          };
    bool more = true;
    if (entry.packet)
        more = m_decoder->decode(*entry.packet, sink);
    PacketQueue::release(entry);
    if (!more)
        return false;
    if (m_decoder->frames() == 0 && ++m_packets > packetsWithoutSound) {
        end(EngineEvent::Error, FailureCause{FailureCause::Format, 0}, true);
        return false;
    }
    return true;
}

// The stream ended: what the server still holds is heard to its end, as a
// station that closes its stream sounds until its last second.
void StreamPlayout::finish()
{
    std::shared_ptr<AudioPlayback> playback;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        playback = m_playback;
    }
    if (playback)
        playback->drain(m_abort);
    end(EngineEvent::Eof, m_endCause);
}

void StreamPlayout::kill()
{
    std::shared_ptr<AudioPlayback> playback;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        playback = m_playback;
    }
    // Its sound stops now, and a write waiting for room sees the abort.
    if (playback)
        playback->kill();
    m_queue->stop();
}

void StreamPlayout::setVolume(int volume)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = volume;
    if (m_playback)
        m_playback->setVolume(volume);
}

void StreamPlayout::setMediaName(const QByteArray &name)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_mediaName = name;
    if (m_playback)
        m_playback->setName(mixerName());
}

// Called under m_mutex. Never an address: with no label given, the name the
// station announces, else the program's.
QByteArray StreamPlayout::mixerName() const
{
    if (!m_mediaName.isEmpty())
        return m_mediaName;
    return m_announcedName.isEmpty() ? QByteArray("Tavilor") : m_announcedName;
}

void StreamPlayout::announced(const QByteArray &name)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (name == m_announcedName)
        return;
    m_announcedName = name;
    if (m_playback && m_mediaName.isEmpty())
        m_playback->setName(mixerName());
}

void StreamPlayout::setPaused(bool paused)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = paused;
    if (m_playback)
        m_playback->setPaused(paused);
}

std::optional<double> StreamPlayout::playedSeconds()
{
    std::shared_ptr<AudioPlayback> playback;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        playback = m_playback;
    }
    return playback ? playback->playedSeconds() : std::nullopt;
}

bool StreamPlayout::openPlayback(const AudioFormat &format)
{
    std::shared_ptr<AudioPlayback> playback = m_output->playback(format);
    int volume = 0;
    QByteArray name;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        volume = m_volume;
        name = mixerName();
    }
    QByteArray why;
    if (!playback->open(volume, name, Clock::now() + outputDeadline, m_abort, why)) {
        if (!m_abort)
            m_outputFailure = why;
        return false;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_playback = playback;
    // Changed while it opened.
    if (m_volume != volume)
        playback->setVolume(m_volume);
    if (mixerName() != name)
        playback->setName(mixerName());
    if (m_paused)
        playback->setPaused(true);
    // Aborted meanwhile: kill() found nothing to silence.
    if (m_abort) {
        playback->kill();
        return false;
    }
    return true;
}

bool StreamPlayout::output(const AudioFormat &format, const int16_t *samples, std::size_t bytes)
{
    if (!m_playback || !(m_playback->format() == format)) {
        // A new rate or channel count: the old stream plays out first.
        if (m_playback)
            m_playback->drain(m_abort);
        if (!openPlayback(format))
            return false;
    }
    if (!m_playback->write(samples, bytes, m_abort)) {
        if (!m_abort)
            m_outputFailure = "the sound server dropped the stream";
        return false;
    }
    // Playback restarts, as the player reads it, once the server can play.
    if (!m_restarted && m_playback->started()) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_restarted = true;
        }
        EngineEvent restart;
        restart.kind = EngineEvent::PlaybackRestart;
        post(std::move(restart));
    }
    return true;
}
