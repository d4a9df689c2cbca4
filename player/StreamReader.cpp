// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamReader.h"

#include "AudioDecoder.h"
#include "IcyMetadata.h"

#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// A read that brings nothing for this long ends the stream, as a server that
// went silent would otherwise hold it for ever.
constexpr auto networkTimeout = std::chrono::seconds(10);
// How often the ICY block is looked at; a title shown a quarter of a second
// late is not seen, a look per packet costs a little.
constexpr auto titleLook = std::chrono::milliseconds(250);
// A connection that brought this much sound and then ended is joined again
// at once, while what was kept plays on: a server drops a listener that lags
// too far behind, or restarts, and the next connection's sound then follows
// what was kept instead of a gap. One that brought less ends the stream.
constexpr double rejoinAfter = 10.0;
// A packet whose container tells no duration is counted at this rate when
// the stream tells none either (128 kbit/s).
constexpr double guessedRate = 16000.0;

// Network protocols only: no file, pipe, concat or subfile, whatever a
// server's redirect names.
constexpr const char *protocols = "http,https,tcp,tls,mmsh,mmst";
// The audio containers a radio streams in; nothing that opens other
// addresses by itself (HLS, concat).
constexpr const char *containers = "mp3,aac,ogg,flac,asf,wav,matroska,webm";

// FFmpeg's messages, caught per thread: the lines that tell why a stream
// could not be opened (refused, unknown host, HTTP status) name its cause.
// Every other line is dropped.
struct LogCapture
{
    std::vector<QString> lines;
    QByteArray partial;
};

thread_local LogCapture *t_capture = nullptr;

void captureLog(void *object, int level, const char *format, va_list arguments)
{
    if (!t_capture || level > AV_LOG_WARNING)
        return;
    char line[1024];
    int prefix = 0;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    t_capture->partial += line;
    if (!t_capture->partial.endsWith('\n'))
        return;
    t_capture->lines.push_back(QStringLiteral("ffmpeg: ")
                               + QString::fromUtf8(t_capture->partial).trimmed());
    t_capture->partial.clear();
    if (t_capture->lines.size() > 32)
        t_capture->lines.erase(t_capture->lines.begin());
}

// The container a Content-Type names; empty when it names none; "-" when it
// names something that is not sound (a page, a playlist the player reads).
QByteArray containerOf(QByteArray type)
{
    const qsizetype parameters = type.indexOf(';');
    if (parameters >= 0)
        type.truncate(parameters);
    type = type.trimmed().toLower();
    struct Entry
    {
        const char *type;
        const char *container;
    };
    static const Entry table[] = {
        {"audio/mpeg", "mp3"},      {"audio/mp3", "mp3"},
        {"audio/mpeg3", "mp3"},     {"audio/x-mpeg", "mp3"},
        {"audio/aac", "aac"},       {"audio/aacp", "aac"},
        {"audio/x-aac", "aac"},     {"application/ogg", "ogg"},
        {"audio/ogg", "ogg"},       {"audio/x-ogg", "ogg"},
        {"audio/opus", "ogg"},      {"audio/vorbis", "ogg"},
        {"audio/flac", "flac"},     {"audio/x-flac", "flac"},
        {"audio/webm", "matroska"}, {"audio/wav", "wav"},
        {"audio/x-wav", "wav"},     {"video/x-ms-asf", "asf"},
        {"audio/x-ms-wma", "asf"},  {"application/vnd.ms-asf", "asf"},
    };
    for (const Entry &entry : table) {
        if (type == entry.type)
            return entry.container;
    }
    if (type.startsWith("text/") || type.contains("mpegurl") || type.contains("scpls")
        || type.contains("x-ms-asx") || type.contains("xspf") || type.contains("html")
        || type.contains("xml") || type.contains("json"))
        return "-";
    return {};
}

// FFmpeg's Ogg reader adds each chained track's comments to the ones before
// ("A;B"): the part after what was there is the new track's own. A value
// that did not change keeps what it was read as.
QVariantMap currentTrack(const QVariantMap &tags, const QVariantMap &before,
                         const QVariantMap &readBefore)
{
    QVariantMap current;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const QByteArray value = it.value().toByteArray();
        const QByteArray old = before.value(it.key()).toByteArray();
        if (!old.isEmpty() && value == old)
            current.insert(it.key(), readBefore.value(it.key(), value));
        else if (!old.isEmpty() && value.startsWith(QByteArray(old).append(';')))
            current.insert(it.key(), value.mid(old.size() + 1));
        else
            current.insert(it.key(), value);
    }
    return current;
}

std::size_t metadataBytes(const QVariantMap &map)
{
    std::size_t bytes = 0;
    for (auto it = map.begin(); it != map.end(); ++it)
        bytes
            += std::size_t(it.key().size()) * 2 + std::size_t(it.value().toByteArray().size()) + 64;
    return bytes;
}

bool isAllowedContainer(const char *name)
{
    return name && av_match_list(name, containers, ',') > 0;
}

} // namespace

// The open stream: its network reader and its container's reader, with the
// deadline every read of either runs against.
struct StreamReader::Demuxer
{
    explicit Demuxer(const std::atomic<bool> &flag) : abort(flag) { }
    ~Demuxer()
    {
        avformat_close_input(&format);
        avio_closep(&io);
    }
    Demuxer(const Demuxer &) = delete;
    Demuxer &operator=(const Demuxer &) = delete;

    static int interrupted(void *self)
    {
        auto *demuxer = static_cast<Demuxer *>(self);
        if (demuxer->abort)
            return 1;
        if (Clock::now() < demuxer->deadline)
            return 0;
        demuxer->timedOut = true;
        return 1;
    }
    void arm() { deadline = Clock::now() + networkTimeout; }

    const std::atomic<bool> &abort;
    Clock::time_point deadline;
    bool timedOut = false;
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    int audio = -1;
    QVariantMap metadata; // as last told
    QVariantMap tags; // the container's, as FFmpeg holds them
    QVariantMap trackTags; //         and as read for the track playing
    QByteArray icyBlock;
    Clock::time_point lastLook;
    std::optional<QVariantMap> unsent; // changed, for the next packet to carry
    double seconds = 0.0; // of sound read over this connection

    // What makes the next connection's packets the same stream's.
    bool sameAudio(const AVCodecParameters &before) const
    {
        const AVCodecParameters &now = *format->streams[audio]->codecpar;
        if (now.codec_id != before.codec_id || now.extradata_size != before.extradata_size)
            return false;
        const auto size = std::size_t(std::max(0, now.extradata_size));
        return size == 0 || std::memcmp(now.extradata, before.extradata, size) == 0;
    }
    // Closes the connection, keeping what was told of the stream.
    void close()
    {
        avformat_close_input(&format);
        avio_closep(&io);
        audio = -1;
        timedOut = false;
        seconds = 0.0;
    }
};

void EventSink::post(EngineEvent event)
{
    std::function<void()> wakeup;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        m_events.push_back(std::move(event));
        wakeup = m_wakeup;
    }
    if (wakeup)
        wakeup();
}

bool EventSink::next(EngineEvent &event)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_events.empty())
        return false;
    event = std::move(m_events.front());
    m_events.pop_front();
    return true;
}

void EventSink::close()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_events.clear();
    m_wakeup = nullptr;
}

StreamReader::StreamReader(Settings settings, std::shared_ptr<EventSink> sink,
                           std::shared_ptr<AudioOutput> output)
    : m_settings(std::move(settings))
    , m_sink(std::move(sink))
    , m_output(std::move(output))
    , m_queue(std::make_shared<PacketQueue>(boundsFor(m_settings.cushionMs, false)))
    , m_volume(m_settings.volume)
    , m_mediaName(m_settings.mediaName)
    , m_cushionMs(m_settings.cushionMs)
{ }

std::shared_ptr<StreamReader> StreamReader::start(Settings settings,
                                                  std::shared_ptr<EventSink> sink,
                                                  std::shared_ptr<AudioOutput> output)
{
    static std::once_flag logging;
    std::call_once(logging, [] { av_log_set_callback(captureLog); });
    auto reader
        = std::make_shared<StreamReader>(std::move(settings), std::move(sink), std::move(output));
    // Detached: a name lookup cannot be interrupted, and nothing waits for
    // it. The thread holds what it uses, and says nothing once aborted.
    std::thread([reader] { reader->run(); }).detach();
    return reader;
}

std::shared_ptr<StreamPlayout> StreamReader::playout()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_playout;
}

void StreamReader::abort()
{
    m_abort = true;
    m_halt = true;
    m_queue->stop();
    if (const std::shared_ptr<StreamPlayout> playout = this->playout())
        playout->kill();
    m_output->wakeAll();
}

void StreamReader::setVolume(int volume)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = volume;
    if (m_playout)
        m_playout->setVolume(volume);
}

void StreamReader::setMediaName(const QByteArray &name)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_mediaName = name;
    if (m_playout)
        m_playout->setMediaName(name);
}

// Once paused, the larger bound holds for the rest of the stream: what was
// kept then plays out while the rest keeps coming.
PacketQueue::Bounds StreamReader::boundsFor(int cushionMs, bool paused)
{
    if (paused)
        return pausedBounds;
    PacketQueue::Bounds bounds = usualBounds;
    bounds.ahead = std::max(bounds.ahead, cushionMs / 1000.0 + PacketQueue::restBlock);
    return bounds;
}

void StreamReader::setPaused(bool paused)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (paused && !m_paused)
        m_queue->setBounds(pausedBounds);
    m_everPaused = m_everPaused || paused;
    m_paused = paused;
    if (m_playout)
        m_playout->setPaused(paused);
}

void StreamReader::setCushion(int milliseconds)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cushionMs = milliseconds;
    // The playout first: the new bounds wake it, and it then reads this.
    if (m_playout)
        m_playout->setCushion(milliseconds);
    m_queue->setBounds(boundsFor(milliseconds, m_everPaused));
}

std::optional<double> StreamReader::playedSeconds()
{
    const std::shared_ptr<StreamPlayout> playout = this->playout();
    return playout ? playout->playedSeconds() : std::nullopt;
}

void StreamReader::post(EngineEvent event)
{
    if (m_abort)
        return;
    event.attempt = m_settings.attempt;
    m_sink->post(std::move(event));
}

void StreamReader::end(EngineEvent::EndReason reason, const FailureCause &cause, bool notAudio,
                       bool noOutput)
{
    EngineEvent event;
    event.kind = EngineEvent::EndFile;
    event.endReason = reason;
    event.cause = cause;
    event.unknownFormat = notAudio;
    event.noAudioOutput = noOutput;
    post(std::move(event));
}

void StreamReader::run()
{
    LogCapture capture;
    t_capture = &capture;
    Demuxer demuxer(m_halt);
    if (open(demuxer))
        play(demuxer);
    t_capture = nullptr;
}

// What FFmpeg tells of a failed opening. Its messages name the HTTP status
// exactly, and an unknown host (whose code is only an I/O error); the code
// tells the rest.
FailureCause StreamReader::causeOf(int code, bool timedOut, bool notAudio,
                                   const std::vector<QString> &messages)
{
    FailureCause cause;
    if (timedOut || notAudio) {
        cause.kind = timedOut ? FailureCause::Timeout : FailureCause::Format;
        return cause;
    }
    for (const QString &message : messages) {
        cause = FailureCause::fromMessage(message);
        if (cause.kind != FailureCause::Unknown)
            return cause;
    }
    struct Entry
    {
        int code;
        FailureCause::Kind kind;
        int http;
    };
    static const Entry table[] = {
        {AVERROR(ECONNREFUSED), FailureCause::Refused, 0},
        {AVERROR(EHOSTUNREACH), FailureCause::Unreachable, 0},
        {AVERROR(ENETUNREACH), FailureCause::Unreachable, 0},
        {AVERROR(ETIMEDOUT), FailureCause::Timeout, 0},
        {AVERROR_HTTP_BAD_REQUEST, FailureCause::HttpError, 400},
        {AVERROR_HTTP_UNAUTHORIZED, FailureCause::HttpError, 401},
        {AVERROR_HTTP_FORBIDDEN, FailureCause::HttpError, 403},
        {AVERROR_HTTP_NOT_FOUND, FailureCause::HttpError, 404},
        {AVERROR_HTTP_OTHER_4XX, FailureCause::HttpError, 400},
        {AVERROR_HTTP_SERVER_ERROR, FailureCause::HttpError, 500},
        {AVERROR_INVALIDDATA, FailureCause::Format, 0},
    };
    for (const Entry &entry : table) {
        if (entry.code == code) {
            cause.kind = entry.kind;
            cause.httpCode = entry.http;
        }
    }
    return cause;
}

void StreamReader::failOpening(const Demuxer &demuxer, int code, bool notAudio)
{
    std::vector<QString> messages;
    if (t_capture)
        messages.swap(t_capture->lines);
    if (m_rejoining)
        return;
    end(EngineEvent::Error, causeOf(code, demuxer.timedOut, notAudio, messages), notAudio);
}

bool StreamReader::open(Demuxer &demuxer)
{
    QUrl url(m_settings.url);
    const QString scheme = url.scheme().toLower();
    // mms:// is tried as MMS over HTTP; the player asks for mmst:// next.
    if (scheme == u"mms")
        url.setScheme(QStringLiteral("mmsh"));
    const QByteArray address = url.toEncoded();
    const bool mms = scheme == u"mms" || scheme == u"mmsh" || scheme == u"mmst";
    if (!connectTo(demuxer, address))
        return false;
    const QByteArray container = declaredContainer(demuxer, mms);
    if (container == "-") {
        failOpening(demuxer, 0, true);
        return false;
    }
    if (!openContainer(demuxer, address, container) || !findAudio(demuxer))
        return false;
    if (t_capture)
        t_capture->lines.clear();
    return true;
}

bool StreamReader::connectTo(Demuxer &demuxer, const QByteArray &address)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", protocols, 0);
    av_dict_set(&options, "user_agent", TAVILOR_USER_AGENT, 0);
    av_dict_set(&options, "icy", "1", 0);
    // Live radio: no range requests to find a length it does not have.
    av_dict_set(&options, "seekable", "0", 0);
    const AVIOInterruptCB interrupt{&Demuxer::interrupted, &demuxer};
    demuxer.arm();
    const int rc
        = avio_open2(&demuxer.io, address.constData(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (rc < 0) {
        failOpening(demuxer, rc, false);
        return false;
    }
    return true;
}

// The container from the Content-Type: probing an Icecast burst that starts
// mid-frame can cost seconds.
QByteArray StreamReader::declaredContainer(const Demuxer &demuxer, bool mms)
{
    QByteArray container = mms ? QByteArray("asf") : QByteArray();
    uint8_t *type = nullptr;
    if (!mms && av_opt_get(demuxer.io, "mime_type", AV_OPT_SEARCH_CHILDREN, &type) >= 0 && type) {
        container = containerOf(QByteArray(reinterpret_cast<const char *>(type)));
        av_free(type);
    }
    return container;
}

bool StreamReader::openContainer(Demuxer &demuxer, const QByteArray &address,
                                 const QByteArray &container)
{
    demuxer.format = avformat_alloc_context();
    if (!demuxer.format) {
        failOpening(demuxer, AVERROR(ENOMEM), false);
        return false;
    }
    demuxer.format->pb = demuxer.io;
    demuxer.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    demuxer.format->interrupt_callback = AVIOInterruptCB{&Demuxer::interrupted, &demuxer};
    demuxer.format->probesize = int64_t{256} * 1024;
    const AVInputFormat *input
        = container.isEmpty() ? nullptr : av_find_input_format(container.constData());
    AVDictionary *formatOptions = nullptr;
    av_dict_set(&formatOptions, "format_whitelist", containers, 0);
    av_dict_set(&formatOptions, "protocol_whitelist", protocols, 0);
    demuxer.arm();
    const int rc = avformat_open_input(&demuxer.format, address.constData(), input, &formatOptions);
    av_dict_free(&formatOptions);
    if (rc < 0) {
        const bool notAudio = !demuxer.timedOut
            && (rc == AVERROR_INVALIDDATA || rc == AVERROR_EOF || rc == AVERROR(EINVAL));
        failOpening(demuxer, rc, notAudio);
        return false;
    }
    return true;
}

bool StreamReader::findAudio(Demuxer &demuxer)
{
    // The first audio stream, its rate and channels perhaps still unknown:
    // the stream's info is not probed for (that costs the first second of
    // sound), the decoder finds them in the first frame.
    for (unsigned i = 0; i < demuxer.format->nb_streams; ++i) {
        AVStream *stream = demuxer.format->streams[i];
        if (demuxer.audio < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            demuxer.audio = int(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (demuxer.audio < 0 || !isAllowedContainer(demuxer.format->iformat->name)) {
        failOpening(demuxer, 0, true);
        return false;
    }
    return true;
}

// Hands the decoder to a playout thread of its own, then reads until the
// stream ends or the playout stops it.
void StreamReader::play(Demuxer &demuxer)
{
    const AVStream &stream = *demuxer.format->streams[demuxer.audio];
    auto decoder = std::make_unique<AudioDecoder>(*stream.codecpar);
    if (!decoder->failure().isEmpty()) {
        failOpening(demuxer, 0, true);
        return;
    }
    std::shared_ptr<StreamPlayout> playout;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        StreamPlayout::Settings settings{m_settings.attempt, m_volume, m_mediaName, m_cushionMs};
        playout
            = std::make_shared<StreamPlayout>(settings, m_sink, m_output, m_queue, m_abort, m_halt);
        playout->setDecoder(std::move(decoder));
        if (m_paused)
            playout->setPaused(true);
        m_playout = playout;
    }
    tellLoaded(demuxer, stream);
    // It holds the reader, and with it the queue, until it ends.
    std::thread([self = shared_from_this(), playout] { playout->run(); }).detach();
    readAll(demuxer);
}

void StreamReader::tellLoaded(Demuxer &demuxer, const AVStream &stream)
{
    EngineEvent loaded;
    loaded.kind = EngineEvent::FileLoaded;
    post(std::move(loaded));
    EngineEvent codec;
    codec.kind = EngineEvent::Property;
    codec.property = "audio-codec-name";
    codec.value = QByteArray(avcodec_get_name(stream.codecpar->codec_id));
    post(std::move(codec));
    // What the stream says at once is told at once; every later change goes
    // out with the packet it came with, when that is played.
    if (std::optional<QVariantMap> metadata = lookAtMetadata(demuxer, true)) {
        EngineEvent event;
        event.kind = EngineEvent::Property;
        event.property = "metadata";
        event.value = *metadata;
        post(std::move(event));
    }
}

// The packet's sound, from its duration, else from its size.
double StreamReader::secondsOf(const Demuxer &demuxer, const AVPacket &packet, double rate)
{
    const AVStream &stream = *demuxer.format->streams[demuxer.audio];
    if (packet.duration > 0)
        return double(packet.duration) * av_q2d(stream.time_base);
    if (rate <= 0.0)
        rate
            = stream.codecpar->bit_rate > 0 ? double(stream.codecpar->bit_rate) / 8.0 : guessedRate;
    return double(packet.size) / rate;
}

// Until the stream ends or the playout stops: the queue's push waits while
// it is full.
void StreamReader::readAll(Demuxer &demuxer)
{
    for (;;) {
        AVPacket *packet = av_packet_alloc();
        demuxer.arm();
        // A read served from what is buffered never looks at the interrupt.
        if (!packet || av_read_frame(demuxer.format, packet) < 0 || m_halt) {
            const bool ended = packet && !m_halt;
            av_packet_free(&packet);
            if (ended && rejoin(demuxer))
                continue;
            break;
        }
        if (std::optional<QVariantMap> metadata = lookAtMetadata(demuxer, false))
            demuxer.unsent = std::move(metadata);
        if (packet->stream_index != demuxer.audio) {
            av_packet_free(&packet);
            continue;
        }
        PacketQueue::Entry entry;
        entry.bytes = std::size_t(std::max(0, packet->size));
        entry.seconds = secondsOf(demuxer, *packet, m_icyRate);
        demuxer.seconds += entry.seconds;
        entry.packet = packet;
        entry.metadata.swap(demuxer.unsent);
        // A station may send a long title with every block: it counts.
        if (entry.metadata)
            entry.metadataBytes = metadataBytes(*entry.metadata);
        if (!m_queue->push(std::move(entry)))
            return;
    }
    if (const std::shared_ptr<StreamPlayout> playout = this->playout())
        playout->setEnd(
            FailureCause{demuxer.timedOut ? FailureCause::Timeout : FailureCause::Ended, 0});
    m_queue->finish();
}

// The same address again, on the reader's thread while the playout plays
// what was kept; false, with nothing told, when it cannot be joined again
// (the connection ended as the stream did). A stream that timed out is not
// joined again: the player names that.
bool StreamReader::rejoin(Demuxer &demuxer)
{
    if (demuxer.timedOut || demuxer.seconds < rejoinAfter || !demuxer.format)
        return false;
    AVCodecParameters *before = avcodec_parameters_alloc();
    if (!before
        || avcodec_parameters_copy(before, demuxer.format->streams[demuxer.audio]->codecpar) < 0) {
        avcodec_parameters_free(&before);
        return false;
    }
    demuxer.close();
    m_rejoining = true;
    const bool joined = open(demuxer) && demuxer.sameAudio(*before);
    m_rejoining = false;
    avcodec_parameters_free(&before);
    // Its timeout, if any, is this connection's, not the stream's.
    demuxer.timedOut = false;
    return joined;
}

// Whether FFmpeg flags the tags as updated, or a new ICY block came; the
// block is looked at no more often than titleLook.
bool StreamReader::metadataMayHaveChanged(Demuxer &demuxer, bool first)
{
    AVStream &stream = *demuxer.format->streams[demuxer.audio];
    bool changed = first || (demuxer.format->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED)
        || (stream.event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED);
    demuxer.format->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    stream.event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    const Clock::time_point now = Clock::now();
    if (first || now - demuxer.lastLook >= titleLook) {
        demuxer.lastLook = now;
        uint8_t *block = nullptr;
        if (av_opt_get(demuxer.io, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &block) >= 0
            && block) {
            const QByteArray bytes(reinterpret_cast<const char *>(block));
            av_free(block);
            // None yet on a connection joined again: the title stays.
            if (!bytes.isEmpty()) {
                changed = changed || bytes != demuxer.icyBlock;
                demuxer.icyBlock = bytes;
            }
        }
    }
    return changed;
}

// The station's name, for the mixer, and its rate (icy-br, in kbit/s).
void StreamReader::announcedHeaders(const QVariantMap &headers)
{
    const int kbps = headers.value(QStringLiteral("icy-br")).toString().section(u',', 0, 0).toInt();
    m_icyRate = kbps > 0 ? kbps * 1000.0 / 8.0 : 0.0;
    if (const std::shared_ptr<StreamPlayout> playout = this->playout()) {
        playout->announced(headers.value(QStringLiteral("icy-name")).toByteArray());
        playout->setStreamRate(m_icyRate);
    }
}

// Titles and the station's name, told whenever they change: the ICY block
// of the stream, its ICY headers, and the tags of the container (Ogg, FLAC
// and ASF comments).
std::optional<QVariantMap> StreamReader::lookAtMetadata(Demuxer &demuxer, bool first)
{
    if (!metadataMayHaveChanged(demuxer, first))
        return std::nullopt;
    const AVStream &stream = *demuxer.format->streams[demuxer.audio];
    QVariantMap map;
    uint8_t *headers = nullptr;
    if (av_opt_get(demuxer.io, "icy_metadata_headers", AV_OPT_SEARCH_CHILDREN, &headers) >= 0
        && headers) {
        map = IcyMetadata::headers(QByteArray(reinterpret_cast<const char *>(headers)));
        av_free(headers);
        announcedHeaders(map);
    }
    QVariantMap tags;
    for (const AVDictionary *dictionary : {demuxer.format->metadata, stream.metadata}) {
        const AVDictionaryEntry *tag = nullptr;
        while ((tag = av_dict_get(dictionary, "", tag, AV_DICT_IGNORE_SUFFIX)))
            tags.insert(QString::fromUtf8(tag->key).toLower(), QByteArray(tag->value));
    }
    demuxer.trackTags = currentTrack(tags, demuxer.tags, demuxer.trackTags);
    demuxer.tags = tags;
    for (auto it = demuxer.trackTags.begin(); it != demuxer.trackTags.end(); ++it)
        map.insert(it.key(), it.value());
    const QByteArray title = IcyMetadata::streamTitle(demuxer.icyBlock);
    if (!title.isEmpty())
        map.insert(QStringLiteral("icy-title"), title);
    if (map == demuxer.metadata)
        return std::nullopt;
    demuxer.metadata = map;
    return map;
}
