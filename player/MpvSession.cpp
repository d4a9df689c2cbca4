// SPDX-License-Identifier: GPL-3.0-or-later
#include "MpvSession.h"

#include "MediaPlayer.h"

#include <QFileInfo>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mpv/client.h>

namespace {

// Options set before the engine starts. Each failing one is a fault of ours,
// so the player refuses to start rather than run with an unsafe engine. Newer
// engines start more by themselves and rename some options: what an engine
// does not have, it cannot start either, so a newer one's option that the
// engine does not know is no fault.
struct Option
{
    enum Known : std::uint8_t { Always, Newer };
    const char *name;
    const char *value;
    Known known = Always;
    const char *olderName = nullptr; // tried where the engine does not know name
};

// How far the demuxer reads ahead of what plays: a few seconds, and, from a
// pause on until the next stream, what a long pause needs (see setPaused).
struct CacheSize
{
    const char *seconds;
    const char *bytes;
};
constexpr CacheSize smallCache{"10", "4MiB"};
// The demuxer counts each packet's bookkeeping with its bytes: measured on
// libmpv 0.35, a minute of 128 kbit/s MP3 counts 2.1 MiB, of 320 kbit/s
// 3.5 MiB, so ten minutes at 320 kbit/s fit in 40 MiB. Eleven minutes: a
// minute more than the player keeps a pause for, so that the demuxer never
// stops short of it.
constexpr CacheSize pauseCache{"660", "40MiB"};

const Option engineOptions[] = {
    // Nothing from the user's mpv setup, no Lua or JavaScript, and none of the
    // scripts libmpv still starts by itself: they would run code we did not
    // ship and cost wake-ups.
    {"config", "no"},
    {"load-scripts", "no"},
    {"osc", "no"},
    {"load-stats-overlay", "no"},
    {"load-console", "no", Option::Always, "load-osd-console"},
    {"load-auto-profiles", "no"},
    {"load-select", "no", Option::Newer},
    {"load-positioning", "no", Option::Newer},
    {"load-commands", "no", Option::Newer},
    {"media-controls", "no", Option::Newer},
    // Titles as the station sent them: the player reads them as UTF-8 when
    // they are, else as Windows-1252. mpv 0.40 by default guesses each
    // title's charset itself and converts it, often wrongly on short French
    // and Creole titles; utf-8 (0.35's default) passes the bytes on untouched.
    {"metadata-codepage", "utf-8"},
    // Never hand a failed address to youtube-dl or yt-dlp, even where installed.
    {"ytdl", "no"},
    // Sound only, never a window, a terminal or key bindings.
    {"vid", "no"},
    {"vo", "null"},
    {"audio-display", "no"},
    {"terminal", "no"},
    {"input-default-bindings", "no"},
    {"input-builtin-bindings", "no"},
    {"input-builtin-dragging", "no", Option::Newer},
    {"input-vo-keyboard", "no"},
    {"idle", "yes"},
    // A playlist from the network may name network streams only.
    {"load-unsafe-playlists", "no"},
    // Live radio needs no seeking back, yet mpv 0.35 matches a stream's titles
    // to the played position and drops those whose packets are already out of
    // its cache: with the output's longer queue below (pulse-buffer) it
    // would lose the first title of every station. A small seekable back
    // cache keeps them: 256 KiB is 16 s at 128 kb/s, and bounded.
    {"demuxer-max-bytes", smallCache.bytes},
    {"demuxer-max-back-bytes", "256KiB"},
    {"demuxer-seekable-cache", "yes"},
    {"cache-secs", smallCache.seconds},
    // A dead server is noticed within seconds, not minutes.
    {"network-timeout", "10"},
    // A station change drops the old stream at once: by default the engine
    // lets its pending read run for up to a tenth of a second first, which
    // every change to a new station waited for (nothing of the old stream is
    // wanted any more; the kernel still closes its connection properly).
    {"demuxer-termination-timeout", "0"},
    {"user-agent", TAVILOR_USER_AGENT},
    {"audio-client-name", "Tavilor"},
    // PulseAudio first (PipeWire serves it too); the others only where it is missing.
    {"ao", "pulse,pipewire,alsa"},
    // A quarter of a second queued in PulseAudio: the engine then refills it
    // a few times a second instead of every few milliseconds (measured on a
    // 128 kb/s stream: about 220 wake-ups a second with the default buffer,
    // about 100 with this one, and under half the CPU time). Not longer: with
    // half a second, a stream that ends held the engine's next command (a
    // station change) for as long as the queue took to play (500 ms measured).
    // A station change flushes it; volume changes are heard at once all the
    // same, see setVolume.
    {"pulse-buffer", "250"},
    // The top of the volume bar is the stream as sent: never amplify.
    {"volume-max", "100"},
    // Only the stream itself is opened, no side files looked for next to it.
    {"sub-auto", "no"},
    {"audio-file-auto", "no"},
    {"cover-art-auto", "no"},
    {"autoload-files", "no"},
    // No watch-later files written or read.
    {"save-position-on-quit", "no"},
    {"resume-playback", "no"},
};

int setOption(mpv_handle *mpv, const Option &option)
{
    int rc = mpv_set_option_string(mpv, option.name, option.value);
    if (rc == MPV_ERROR_OPTION_NOT_FOUND && option.olderName)
        rc = mpv_set_option_string(mpv, option.olderName, option.value);
    if (rc == MPV_ERROR_OPTION_NOT_FOUND && option.known == Option::Newer)
        return 0;
    return rc;
}

// mpv 0.35's PipeWire output waits with no deadline for the first answer of
// a server that took its connection. A server that is exiting (PipeWire
// restarted) never answers, and the engine's core hangs for good, and with it
// every command (the player then replaces the engine). The engine reopens its output by itself
// the moment the server goes away, trying each output in turn: where a
// PulseAudio server answers (pipewire-pulse included), that turn must not
// reach PipeWire's own output.
bool pulseServerAnswers()
{
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native"));
}

void wakeupTrampoline(void *context)
{
    (*static_cast<std::function<void()> *>(context))();
}

QVariant fromNode(const mpv_node &node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
        // Raw bytes: mpv does not check them, ICY titles come in any encoding.
        return QByteArray(node.u.string);
    case MPV_FORMAT_FLAG:
        return node.u.flag != 0;
    case MPV_FORMAT_INT64:
        return QVariant::fromValue<qint64>(node.u.int64);
    case MPV_FORMAT_DOUBLE:
        return node.u.double_;
    case MPV_FORMAT_NODE_MAP: {
        QVariantMap map;
        for (int i = 0; i < node.u.list->num; ++i)
            map.insert(QString::fromUtf8(node.u.list->keys[i]), fromNode(node.u.list->values[i]));
        return map;
    }
    default:
        return {};
    }
}

QVariant fromProperty(const mpv_event_property &property)
{
    switch (property.format) {
    case MPV_FORMAT_NODE:
        return fromNode(*static_cast<const mpv_node *>(property.data));
    case MPV_FORMAT_FLAG:
        return *static_cast<const int *>(property.data) != 0;
    case MPV_FORMAT_INT64:
        return QVariant::fromValue<qint64>(*static_cast<const int64_t *>(property.data));
    case MPV_FORMAT_DOUBLE:
        return *static_cast<const double *>(property.data);
    case MPV_FORMAT_STRING:
        return QByteArray(*static_cast<const char *const *>(property.data));
    default:
        return {};
    }
}

// libmpv words its errors in English; these reach the user in a report.
QString engineError(int code)
{
    switch (code) {
    case MPV_ERROR_NOMEM:
        return QStringLiteral("mémoire insuffisante");
    case MPV_ERROR_INVALID_PARAMETER:
        return QStringLiteral("paramètre invalide");
    case MPV_ERROR_OPTION_NOT_FOUND:
        return QStringLiteral("option inconnue");
    case MPV_ERROR_OPTION_FORMAT:
    case MPV_ERROR_OPTION_ERROR:
        return QStringLiteral("valeur refusée");
    case MPV_ERROR_AO_INIT_FAILED:
        return QStringLiteral("sortie audio indisponible");
    case MPV_ERROR_NOT_IMPLEMENTED:
    case MPV_ERROR_UNSUPPORTED:
        return QStringLiteral("non pris en charge");
    default:
        return QStringLiteral("erreur %1 du moteur audio").arg(code);
    }
}

} // namespace

MpvSession::MpvSession(std::function<void()> wakeup, bool alone)
    : m_wakeup(std::move(wakeup)), m_thread(std::this_thread::get_id()), m_hearsCauses(alone)
{
    m_mpv = mpv_create();
    if (!m_mpv) {
        throw PlayerError(QStringLiteral("Le lecteur audio n'a pas pu démarrer."));
    }
    for (const Option &option : engineOptions) {
        const int rc = setOption(m_mpv, option);
        if (rc < 0) {
            mpv_terminate_destroy(m_mpv);
            throw PlayerError(QStringLiteral("Le lecteur audio refuse l'option %1 (%2).")
                                  .arg(QLatin1String(option.name), engineError(rc)));
        }
    }
    if (pulseServerAnswers())
        mpv_set_option_string(m_mpv, "ao", "pulse,alsa");
    const int rc = mpv_initialize(m_mpv);
    if (rc < 0) {
        mpv_terminate_destroy(m_mpv);
        throw PlayerError(
            QStringLiteral("Le lecteur audio n'a pas pu démarrer (%1).").arg(engineError(rc)));
    }
    mpv_request_log_messages(m_mpv, "warn");
    mpv_observe_property(m_mpv, 0, "metadata", MPV_FORMAT_NODE);
    mpv_observe_property(m_mpv, 0, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, 0, "cache-buffering-state", MPV_FORMAT_INT64);
    mpv_observe_property(m_mpv, 0, "audio-codec-name", MPV_FORMAT_STRING);
    // An output opens per stream format: its own volume is set as it opens.
    mpv_observe_property(m_mpv, 0, "current-ao", MPV_FORMAT_STRING);
    mpv_set_wakeup_callback(m_mpv, wakeupTrampoline, &m_wakeup);
}

MpvSession::~MpvSession()
{
    onEngineThread();
    // After this returns libmpv calls no wakeup of ours any more.
    mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
    // Silence first, so the sound stops now even if shutting down takes time.
    int yes = 1;
    mpv_set_property_async(m_mpv, 0, "mute", MPV_FORMAT_FLAG, &yes);
    const char *stopCommand[] = {"stop", nullptr};
    mpv_command_async(m_mpv, 0, stopCommand);
    mpv_terminate_destroy(m_mpv);
}

// A libmpv call from any other thread could make the window wait on the
// sound server: a fault of ours, stopped where it happens.
void MpvSession::onEngineThread() const
{
    if (std::this_thread::get_id() != m_thread)
        qFatal("libmpv called outside the engine thread");
}

MpvSession::Entries *MpvSession::entriesOf(int64_t entry)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (entry >= it->first && entry <= it->last)
            return &*it;
    }
    return nullptr;
}

int MpvSession::attemptOf(int64_t entry) const
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (entry >= it->first && entry <= it->last)
            return it->attempt;
    }
    return 0;
}

void MpvSession::load(const QString &url, int attempt)
{
    onEngineThread();
    // The new stream starts with the whole volume in the engine's mixer, so
    // its first sample is already at it; the output goes back to full once
    // the old stream's queued sound is gone (StartFile, in next()).
    setMixerVolume(m_volume, false);
    m_outputToRebase = true;
    // The pause is the engine's, not the stream's: the new stream plays, on
    // the usual few seconds of cache.
    // Synchronous, as the load after it must not overtake it.
    if (m_paused) {
        int no = 0;
        mpv_set_property(m_mpv, "pause", MPV_FORMAT_FLAG, &no);
        m_paused = false;
    }
    if (m_largeCache)
        setCache(false);
    m_loaded = attempt;
    const QByteArray address = url.toUtf8();
    const char *command[] = {"loadfile", address.constData(), "replace", nullptr};
    mpv_node result;
    const int rc = mpv_command_ret(m_mpv, command, &result);
    if (rc < 0)
        throw PlayerError(
            QStringLiteral("Le lecteur audio refuse l'adresse (%1).").arg(engineError(rc)));
    int64_t entry = 0;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        for (int i = 0; i < result.u.list->num; ++i) {
            if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0
                && result.u.list->values[i].format == MPV_FORMAT_INT64)
                entry = result.u.list->values[i].u.int64;
        }
    }
    mpv_free_node_contents(&result);
    // The events of older loads still to come name entries of the last few.
    if (m_entries.size() >= 8)
        m_entries.erase(m_entries.begin());
    m_entries.push_back({entry, entry, attempt});
}

// libmpv's demuxer reads on while the playback is paused, up to the cache's
// bounds, which it takes at run time: a large cache keeps what the station
// sends while paused. It stays large once playing again, as it then holds the
// time the stream is behind. A stream that ends while paused ends in the
// demuxer only: the core plays what came before that first, and then ends
// the file as usual.
void MpvSession::setPaused(bool paused)
{
    onEngineThread();
    if (paused && !m_largeCache)
        setCache(true);
    m_paused = paused;
    int flag = paused ? 1 : 0;
    // Never waited for: pausing acts on the sound output, which can hold the
    // core (see setOutputVolume).
    mpv_set_property_async(m_mpv, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvSession::setCache(bool large)
{
    m_largeCache = large;
    const CacheSize &size = large ? pauseCache : smallCache;
    mpv_set_property_string(m_mpv, "cache-secs", size.seconds);
    mpv_set_property_string(m_mpv, "demuxer-max-bytes", size.bytes);
}

void MpvSession::stop()
{
    onEngineThread();
    // Synchronous: an asynchronous stop can overtake a later loadfile and stop
    // the new stream instead. It only asks the core to stop, which it does
    // without waiting on the network.
    const char *command[] = {"stop", nullptr};
    mpv_command(m_mpv, command);
}

// The volume lives in two places. The engine's own mixer scales the sound
// before it is queued, so a change there is heard only once the quarter second
// already queued in the sound server has played. The output's volume (the
// server's volume of our stream) is applied as the server mixes, so it is
// heard at once, but it can only lower what the mixer lets through (mpv caps
// it at 100 %). So: the mixer holds the volume the stream started at, the
// output the ratio to it; a volume above the mixer's goes to the mixer, with
// the output at full, and rises the rest of the way when the queue has played.
// The mixer's curve is cubic, so the ratio of the two settings is the ratio of
// the gains' cube roots, and mixer x output / 100 is the volume.
void MpvSession::setVolume(int volume)
{
    onEngineThread();
    m_volume = volume;
    if (volume <= m_mixerVolume && m_mixerVolume > 0 && setOutputVolume())
        return;
    setMixerVolume(volume, true);
}

void MpvSession::setMixerVolume(int volume, bool withOutput)
{
    m_mixerVolume = volume;
    double value = volume;
    // Synchronous on purpose: a stream loaded right after must already start
    // at this volume.
    mpv_set_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &value);
    if (withOutput)
        setOutputVolume();
}

double MpvSession::outputSetting() const
{
    const double ratio = m_mixerVolume > 0 ? double(m_volume) / m_mixerVolume : 1.0;
    // PulseAudio's stream volume (pipewire-pulse's too) is on the same cubic
    // curve as the mixer; mpv hands PipeWire's own output the number as a
    // plain amplitude factor, so there the gain is given directly.
    return 100.0 * (m_output == Output::Linear ? ratio * ratio * ratio : ratio);
}

bool MpvSession::setOutputVolume()
{
    // An output with no stream volume of its own (ALSA's is the card's mixer,
    // shared with every program): the mixer alone does it.
    if (m_output == Output::None)
        return false;
    double value = outputSetting();
    // Never waited for: the core sets it on the open output, and mpv 0.35's
    // PipeWire output can hold the core for good while it reopens on a
    // server that restarts, with this thread, and every later command, held
    // behind it where no command of the player's shows it. Asked this way,
    // the engine's next command waits instead, and the player sees it stuck
    // within its answer deadline. Where no output is open the core drops it:
    // it is set again as one opens (noteOutput).
    if (mpv_set_property_async(m_mpv, OutputVolume, "ao-volume", MPV_FORMAT_DOUBLE, &value) < 0)
        return false;
    m_outputChecks = outputCheckCount;
    return true;
}

void MpvSession::noteOutput(const QByteArray &ao)
{
    if (ao == "pulse")
        m_output = Output::Cubic;
    else if (ao == "pipewire")
        m_output = Output::Linear;
    else if (!ao.isEmpty())
        m_output = Output::None;
    // With no output open the last kind is kept: the next one is most likely
    // the same, and setting it fails harmlessly until it opens.
    if (m_output == Output::None && m_mixerVolume != m_volume)
        setMixerVolume(m_volume, false); // the part the output held would be lost
    else
        setOutputVolume();
}

void MpvSession::requestAudioTime()
{
    onEngineThread();
    const uint64_t attempt = uint64_t(m_loaded) << replyBits;
    mpv_get_property_async(m_mpv, attempt | AudioTime, "audio-pts", MPV_FORMAT_DOUBLE);
    // A session manager puts back the stream volume it remembered from an
    // earlier run (WirePlumber does so once it sees our stream, which can be
    // after we set ours) and mpv tells nobody. Read back on the first ticks
    // after each setting, while sound starts, and set it again if it moved.
    // The same goes for a mute the user gave our stream in the desktop's mixer
    // in an earlier run: the bar would say 50 over silence.
    if (m_outputChecks > 0) {
        --m_outputChecks;
        mpv_get_property_async(m_mpv, OutputVolume, "ao-volume", MPV_FORMAT_DOUBLE);
        mpv_get_property_async(m_mpv, OutputMute, "ao-mute", MPV_FORMAT_FLAG);
    }
}

// The mixer's name for our stream is mpv's title option, a template of its
// properties: a name given is made plain text by the leading "$>", so that
// no "${...}" in it is ever expanded. Without one, the station's announced
// name; never the address, the song or "mpv".
void MpvSession::setStreamName(const QString &name)
{
    onEngineThread();
    const QByteArray title = name.isEmpty()
        ? QByteArrayLiteral("${?metadata/by-key/icy-name:${metadata/by-key/icy-name}}"
                            "${!metadata/by-key/icy-name:Tavilor}")
        : "$>" + name.toUtf8();
    mpv_set_property_string(m_mpv, "title", title.constData());
}

void MpvSession::checkOutput(uint64_t reply, const mpv_event_property &property)
{
    const int left = m_outputChecks;
    if (reply == OutputMute) {
        if (property.format != MPV_FORMAT_FLAG || *static_cast<const int *>(property.data) == 0)
            return;
        int no = 0;
        mpv_set_property_async(m_mpv, 0, "ao-mute", MPV_FORMAT_FLAG, &no);
    } else {
        if (property.format != MPV_FORMAT_DOUBLE)
            return;
        const double now = *static_cast<const double *>(property.data);
        const double wanted = outputSetting();
        // Servers round stream volumes (PulseAudio to 1/65536 of full).
        if (std::abs(now - wanted) <= 0.01 + 0.02 * wanted)
            return;
        setOutputVolume();
    }
    // Put right: looked at once more, in case the restore comes in steps.
    m_outputChecks = std::max(left, 1);
}

void MpvSession::startFile(const mpv_event &raw, EngineEvent &event)
{
    // The previous stream is stopped and its queued sound dropped by now.
    if (m_outputToRebase) {
        m_outputToRebase = false;
        setOutputVolume();
    }
    event.kind = EngineEvent::StartFile;
    m_started = attemptOf(static_cast<const mpv_event_start_file *>(raw.data)->playlist_entry_id);
    event.attempt = m_started;
}

namespace {

EngineEvent::EndReason endReason(int reason)
{
    switch (reason) {
    case MPV_END_FILE_REASON_EOF:
        return EngineEvent::Eof;
    case MPV_END_FILE_REASON_STOP:
        return EngineEvent::Stop;
    case MPV_END_FILE_REASON_QUIT:
        return EngineEvent::Quit;
    case MPV_END_FILE_REASON_ERROR:
        return EngineEvent::Error;
    case MPV_END_FILE_REASON_REDIRECT:
        return EngineEvent::Redirect;
    default:
        return EngineEvent::Stop;
    }
}

} // namespace

void MpvSession::endFile(const mpv_event &raw, EngineEvent &event)
{
    const auto *end = static_cast<const mpv_event_end_file *>(raw.data);
    event.kind = EngineEvent::EndFile;
    Entries *entries = entriesOf(end->playlist_entry_id);
    event.attempt = entries ? entries->attempt : 0;
    event.endReason = endReason(end->reason);
    event.unknownFormat = end->error == MPV_ERROR_UNKNOWN_FORMAT;
    event.noAudioOutput = end->error == MPV_ERROR_AO_INIT_FAILED;
    if (event.endReason == EngineEvent::Redirect) {
        // The station answered with a playlist the engine reads itself:
        // the entries it added carry on the same attempt.
        event.insertedCount = end->playlist_insert_num_entries;
        if (entries && event.insertedCount > 0) {
            entries->first = end->playlist_insert_id;
            entries->last = end->playlist_insert_id + event.insertedCount - 1;
        }
    } else {
        // The engine moves on to the next entry of such a playlist by itself.
        event.moreEntries = entries && end->playlist_entry_id < entries->last;
    }
}

void MpvSession::property(const mpv_event &raw, EngineEvent &event)
{
    const auto *property = static_cast<const mpv_event_property *>(raw.data);
    // A new output starts at the sound server's idea of our stream's
    // volume (which a desktop may have kept from the last run): make it ours.
    if (raw.event_id == MPV_EVENT_PROPERTY_CHANGE && qstrcmp(property->name, "current-ao") == 0)
        noteOutput(property->format == MPV_FORMAT_STRING
                       ? QByteArray(*static_cast<const char *const *>(property->data))
                       : QByteArray());
    if (raw.event_id == MPV_EVENT_GET_PROPERTY_REPLY) {
        const uint64_t reply = raw.reply_userdata & ((1U << replyBits) - 1);
        if (reply != AudioTime) {
            if (raw.error >= 0)
                checkOutput(reply, *property);
            event.kind = EngineEvent::Other;
            return;
        }
        event.attempt = int(raw.reply_userdata >> replyBits);
    }
    event.kind = EngineEvent::Property;
    event.property = property->name;
    if (raw.error >= 0)
        event.value = fromProperty(*property);
}

bool MpvSession::next(EngineEvent &event)
{
    onEngineThread();
    const mpv_event *raw = mpv_wait_event(m_mpv, 0);
    if (raw->event_id == MPV_EVENT_NONE)
        return false;
    event = EngineEvent();
    // What carries no entry belongs to the stream the engine started last.
    event.attempt = m_started;
    switch (raw->event_id) {
    case MPV_EVENT_START_FILE:
        startFile(*raw, event);
        break;
    case MPV_EVENT_FILE_LOADED:
        event.kind = EngineEvent::FileLoaded;
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        event.kind = EngineEvent::PlaybackRestart;
        break;
    case MPV_EVENT_END_FILE:
        endFile(*raw, event);
        break;
    case MPV_EVENT_PROPERTY_CHANGE:
    case MPV_EVENT_GET_PROPERTY_REPLY:
        property(*raw, event);
        break;
    case MPV_EVENT_SET_PROPERTY_REPLY:
        // The output refused its volume (none open, or one without a volume
        // of its own): the mixer alone then holds the whole of it.
        if (raw->reply_userdata == OutputVolume && raw->error < 0 && m_mixerVolume != m_volume)
            setMixerVolume(m_volume, false);
        event.kind = EngineEvent::Other;
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(raw->data);
        event.kind = EngineEvent::Log;
        event.logLine = QString::fromUtf8(message->prefix) + QStringLiteral(": ")
            + QString::fromUtf8(message->text).trimmed();
        break;
    }
    default:
        event.kind = EngineEvent::Other;
        break;
    }
    return true;
}
