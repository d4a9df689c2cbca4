// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeWireOutput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/utils/result.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double ringSeconds = 2.0; //   what waits here for the graph
constexpr double refillSeconds = 1.0; // how much room the reader waits for
constexpr double startSeconds = 0.1; //  held before the graph is given any
// The latency asked for: the graph runs at the largest power of two of
// frames within it, 1024 at 44.1 or 48 kHz (asking for 1024 exactly at
// 44.1 kHz gives 512). A volume change is heard within some 40 ms, and the
// stream alone on a sink makes the graph run no faster than its default.
constexpr int latencyPerSecond = 40;
// A graph that takes nothing for this long while the stream plays has
// stalled: the stream ends and the player opens it again, sooner than a
// watchdog replacing the engine would.
constexpr auto stallLimit = std::chrono::seconds(3);

// Rows of a ring of interleaved samples: a stream's counts in frames.
std::size_t framesOf(double seconds, const AudioFormat &format)
{
    return std::size_t(seconds * double(format.rate));
}

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The decoder's channel order is WAVE's: FL FR FC LFE RL RR FLC FRC RC SL SR.
void setPositions(spa_audio_info_raw &info)
{
    static const uint32_t wave[] = {
        SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC,  SPA_AUDIO_CHANNEL_LFE,
        SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR, SPA_AUDIO_CHANNEL_FLC, SPA_AUDIO_CHANNEL_FRC,
        SPA_AUDIO_CHANNEL_RC, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR,
    };
    if (info.channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        return;
    }
    for (uint32_t i = 0; i < info.channels; ++i)
        info.position[i] = i < std::size(wave) ? wave[i] : uint32_t(SPA_AUDIO_CHANNEL_UNKNOWN);
}

// The volume bar's cubic curve, as linear gains: the node's channel volumes.
float gainOf(int volume)
{
    const float level = float(std::clamp(volume, 0, 100)) / 100.0F;
    return level * level * level;
}

// The core's methods are the library's macros, written in C: their casts
// are its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
void listenTo(pw_core *core, spa_hook &hook, const pw_core_events &events, void *self)
{
    pw_core_add_listener(core, &hook, &events, self);
}

int syncWith(pw_core *core)
{
    return pw_core_sync(core, PW_ID_CORE, 0);
}
#pragma GCC diagnostic pop

class Locked
{
public:
    explicit Locked(pw_thread_loop *loop) : m_loop(loop) { pw_thread_loop_lock(loop); }
    ~Locked() { pw_thread_loop_unlock(m_loop); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pw_thread_loop *m_loop;
};

} // namespace

// The thread loop, and the context on it, for the engine's life: whatever
// a server does, they are the program's own.
class PipeWireLoop
{
public:
    PipeWireLoop()
    {
        initialiseOnce();
        m_loop = pw_thread_loop_new("tavilor-pipewire", nullptr);
        if (!m_loop)
            return;
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_context || pw_thread_loop_start(m_loop) < 0) {
            if (m_context)
                pw_context_destroy(m_context);
            m_context = nullptr;
        }
    }
    ~PipeWireLoop()
    {
        if (!m_loop)
            return;
        pw_thread_loop_stop(m_loop);
        if (m_context)
            pw_context_destroy(m_context);
        pw_thread_loop_destroy(m_loop);
    }
    PipeWireLoop(const PipeWireLoop &) = delete;
    PipeWireLoop &operator=(const PipeWireLoop &) = delete;

    bool usable() const { return m_context != nullptr; }
    pw_thread_loop *loop() const { return m_loop; }
    pw_context *context() const { return m_context; }

    // Under the lock: waits for a signal, at most until deadline.
    void waitUntil(Clock::time_point deadline) const
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        timespec until{};
        // The loop's own clock, whichever the library's condition uses.
        if (pw_thread_loop_get_time(m_loop, &until, int64_t(left.count())) < 0)
            return;
        pw_thread_loop_timed_wait_full(m_loop, &until);
    }

private:
    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
};

// One connection to the server. It lives as long as a stream made on it:
// a server that went away leaves its streams to be closed first.
class PipeWireCore
{
public:
    explicit PipeWireCore(std::shared_ptr<PipeWireLoop> loop) : m_loop(std::move(loop)) { }
    ~PipeWireCore()
    {
        if (!m_core)
            return;
        const Locked lock(m_loop->loop());
        spa_hook_remove(&m_listener);
        pw_core_disconnect(m_core);
    }
    PipeWireCore(const PipeWireCore &) = delete;
    PipeWireCore &operator=(const PipeWireCore &) = delete;

    // Under the loop's lock.
    bool connect(QByteArray &why)
    {
        pw_properties *properties = pw_properties_new(PW_KEY_APP_NAME, "Tavilor",
                                                      PW_KEY_APP_ICON_NAME, "tavilor", nullptr);
        m_core = pw_context_connect(m_loop->context(), properties, 0);
        if (!m_core) {
            why = QByteArray("cannot connect to PipeWire: ").append(std::strerror(errno));
            return false;
        }
        static const pw_core_events events = [] {
            pw_core_events table{};
            table.version = PW_VERSION_CORE_EVENTS;
            table.done = [](void *self, uint32_t id, int seq) {
                auto *core = static_cast<PipeWireCore *>(self);
                if (id == PW_ID_CORE)
                    core->m_done = SPA_RESULT_ASYNC_SEQ(seq);
                pw_thread_loop_signal(core->m_loop->loop(), false);
            };
            table.error = [](void *self, uint32_t id, int, int, const char *) {
                auto *core = static_cast<PipeWireCore *>(self);
                if (id == PW_ID_CORE)
                    core->m_failed = true;
                pw_thread_loop_signal(core->m_loop->loop(), false);
            };
            return table;
        }();
        spa_zero(m_listener);
        listenTo(m_core, m_listener, events, this);
        return true;
    }

    // Under the loop's lock: one round trip, by deadline.
    bool answers(Clock::time_point deadline, const std::atomic<bool> &abort, QByteArray &why)
    {
        const int seq = SPA_RESULT_ASYNC_SEQ(syncWith(m_core));
        for (;;) {
            if (m_failed) {
                why = "the PipeWire server closed the connection";
                return false;
            }
            if (m_done >= seq)
                return true;
            if (abort) {
                why = "aborted";
                return false;
            }
            if (Clock::now() >= deadline) {
                why = "the PipeWire server does not answer";
                return false;
            }
            m_loop->waitUntil(deadline);
        }
    }

    pw_core *core() const { return m_core; }
    bool failed() const { return m_failed; }

private:
    std::shared_ptr<PipeWireLoop> m_loop;
    pw_core *m_core = nullptr;
    spa_hook m_listener{};
    int m_done = -1;
    std::atomic<bool> m_failed{false};
};

// Made on the first stream's thread, as the chooser makes every output
// there, not on the engine's: the context loads the library's modules and
// may ask for realtime scheduling.
PipeWireConnection::PipeWireConnection() : m_loop(std::make_shared<PipeWireLoop>()) { }

PipeWireConnection::~PipeWireConnection()
{
    if (!m_loop->usable())
        return;
    // The last connection goes under the lock it takes itself.
    std::shared_ptr<PipeWireCore> core;
    {
        const Locked lock(m_loop->loop());
        core.swap(m_core);
    }
}

bool PipeWireConnection::ready(Clock::time_point deadline, const std::atomic<bool> &abort,
                               QByteArray &why)
{
    if (!m_loop->usable()) {
        why = "no PipeWire loop";
        return false;
    }
    std::shared_ptr<PipeWireCore> stale;
    const Locked lock(m_loop->loop());
    if (!m_core || m_core->failed()) {
        stale.swap(m_core);
        auto core = std::make_shared<PipeWireCore>(m_loop);
        if (!core->connect(why))
            return false;
        m_core = core;
    }
    return m_core->answers(deadline, abort, why);
}

void PipeWireConnection::wakeAll()
{
    if (!m_loop->usable())
        return;
    const Locked lock(m_loop->loop());
    pw_thread_loop_signal(m_loop->loop(), false);
}

std::shared_ptr<AudioPlayback> PipeWireConnection::playback(const AudioFormat &format)
{
    return std::make_shared<PipeWirePlayback>(shared_from_this(), format);
}

struct PipeWirePlayback::Listener
{
    spa_hook hook{};
};

namespace {

const pw_stream_events &streamEvents()
{
    static const pw_stream_events events = [] {
        pw_stream_events table{};
        table.version = PW_VERSION_STREAM_EVENTS;
        table.state_changed = [](void *self, pw_stream_state, pw_stream_state state, const char *) {
            static_cast<PipeWirePlayback *>(self)->stateChanged(int(state));
        };
        table.control_info = [](void *self, uint32_t id, const pw_stream_control *control) {
            if (control)
                static_cast<PipeWirePlayback *>(self)->controlChanged(id, control->values,
                                                                      control->n_values);
        };
        table.process = [](void *self) {
            static_cast<PipeWirePlayback *>(self)->process();
        };
        return table;
    }();
    return events;
}

} // namespace

PipeWirePlayback::PipeWirePlayback(std::shared_ptr<PipeWireConnection> connection,
                                   AudioFormat format)
    : m_connection(std::move(connection))
    , m_format(format)
    , m_listener(std::make_unique<Listener>())
    , m_capacity(std::max<std::size_t>(framesOf(ringSeconds, format), 1))
{
    m_ring.resize(m_capacity * std::size_t(std::max(format.channels, 1)));
}

PipeWirePlayback::~PipeWirePlayback()
{
    kill();
}

std::size_t PipeWirePlayback::frameBytes() const
{
    return sizeof(int16_t) * std::size_t(m_format.channels);
}

bool PipeWirePlayback::open(int volume, const QByteArray &name, Clock::time_point deadline,
                            const std::atomic<bool> &abort, QByteArray &why)
{
    if (m_format.rate <= 0 || m_format.channels <= 0
        || m_format.channels > int(SPA_AUDIO_MAX_CHANNELS)) {
        why = "unsupported sample format";
        return false;
    }
    if (!m_connection->ready(deadline, abort, why))
        return false;
    const Locked lock(m_connection->loop()->loop());
    m_core = m_connection->core();
    if (!m_core || m_killed) {
        why = m_killed ? "aborted" : "no PipeWire connection";
        return false;
    }
    m_volume = volume;
    m_volumeChecks = volumeCheckCount;
    return createStream(name, why) && connectStream(why) && awaitReady(deadline, abort, why);
}

// Under the loop's lock, as are the two steps after it. The keys are
// PipeWire's own: pipewire-pulse would write these for a PulseAudio client.
bool PipeWirePlayback::createStream(const QByteArray &name, QByteArray &why)
{
    const QByteArray latency = QByteArray::number(m_format.rate / latencyPerSecond)
                                   .append('/')
                                   .append(QByteArray::number(m_format.rate));
    pw_properties *properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_MEDIA_NAME, name.constData(), PW_KEY_APP_NAME, "Tavilor", PW_KEY_APP_ICON_NAME,
        "tavilor", PW_KEY_NODE_NAME, "tavilor", PW_KEY_NODE_LATENCY, latency.constData(), nullptr);
    m_stream = pw_stream_new(m_core->core(), name.constData(), properties);
    if (!m_stream) {
        why = QByteArray("cannot make a PipeWire stream: ").append(std::strerror(errno));
        return false;
    }
    pw_stream_add_listener(m_stream, &m_listener->hook, &streamEvents(), this);
    return true;
}

bool PipeWirePlayback::connectStream(QByteArray &why)
{
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16;
    info.rate = uint32_t(m_format.rate);
    info.channels = uint32_t(m_format.channels);
    setPositions(info);
    unsigned char storage[1024];
    spa_pod_builder builder{};
    builder.data = storage;
    builder.size = sizeof storage;
    const spa_pod *format = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
    // The sound is taken on the graph's data thread: no hop through the
    // loop's thread, and so no second wake-up, per quantum.
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                       | PW_STREAM_FLAG_RT_PROCESS);
    if (!format
        || pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, &format, 1) < 0) {
        why = "cannot connect the PipeWire stream";
        close();
        return false;
    }
    return true;
}

// Paused is enough: the server made the node, and it plays once linked.
bool PipeWirePlayback::awaitReady(Clock::time_point deadline, const std::atomic<bool> &abort,
                                  QByteArray &why)
{
    for (;;) {
        const int state = m_state;
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            applyVolume();
            return true;
        }
        if (m_failed || m_core->failed() || abort || m_killed || Clock::now() >= deadline) {
            why = abort || m_killed ? QByteArray("aborted")
                : m_failed || m_core->failed()
                ? QByteArray("the PipeWire server refused the stream")
                : QByteArray("the PipeWire server does not answer");
            close();
            return false;
        }
        m_connection->loop()->waitUntil(deadline);
    }
}

// Under the loop's lock. Unmuted too: a session manager may put back a mute
// kept from an earlier run.
void PipeWirePlayback::applyVolume()
{
    if (!m_stream)
        return;
    float gains[SPA_AUDIO_MAX_CHANNELS];
    const auto channels = uint32_t(m_format.channels);
    std::fill(gains, gains + channels, gainOf(m_volume));
    float unmuted = 0.0F;
    pw_stream_set_control(m_stream, SPA_PROP_channelVolumes, channels, gains, SPA_PROP_mute, 1,
                          &unmuted, 0);
}

// On the loop's thread, under its lock.
void PipeWirePlayback::stateChanged(int state)
{
    m_state = state;
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        m_failed = true;
    pw_thread_loop_signal(m_connection->loop()->loop(), false);
    const std::lock_guard<std::mutex> lock(m_waitMutex);
    m_roomMade.notify_all();
}

// On the loop's thread, under its lock. WirePlumber puts back the volume
// (or the mute) it kept for the stream from an earlier run once it sees the
// node, after the one it was opened with, and the bar would say 50 over
// full loudness: while the stream starts, ours is set again.
void PipeWirePlayback::controlChanged(uint32_t id, const float *values, uint32_t count)
{
    if (m_volumeChecks <= 0 || !values)
        return;
    const bool mismatch = id == SPA_PROP_channelVolumes
        ? std::any_of(values, values + count,
                      [this](float gain) { return std::abs(gain - gainOf(m_volume)) > 1e-4F; })
        : id == SPA_PROP_mute && count > 0 && values[0] != 0.0F;
    if (mismatch)
        applyVolume();
}

// On the graph's data thread: never waits, but to wake a writer.
void PipeWirePlayback::process()
{
    pw_buffer *buffer = pw_stream_dequeue_buffer(m_stream);
    if (!buffer)
        return;
    spa_data &data = buffer->buffer->datas[0];
    const std::size_t stride = frameBytes();
    if (!data.data || !data.chunk || stride == 0) {
        pw_stream_queue_buffer(m_stream, buffer);
        return;
    }
    std::size_t frames = data.maxsize / stride;
    if (buffer->requested > 0)
        frames = std::min<std::size_t>(frames, std::size_t(buffer->requested));
    const uint64_t written = m_written.load(std::memory_order_acquire);
    const uint64_t consumed = m_consumed.load(std::memory_order_relaxed);
    const auto held = std::size_t(written - consumed);
    if (!m_playing && (held >= framesOf(startSeconds, m_format) || (m_draining && held > 0)))
        m_playing = true;
    const std::size_t take = m_playing && !m_killed ? std::min(frames, held) : 0;
    auto *out = static_cast<int16_t *>(data.data);
    const auto channels = std::size_t(m_format.channels);
    const std::size_t at = std::size_t(consumed % m_capacity);
    const std::size_t first = std::min(take, m_capacity - at);
    std::copy_n(m_ring.data() + at * channels, first * channels, out);
    std::copy_n(m_ring.data(), (take - first) * channels, out + first * channels);
    // An underrun is silence, and the stream waits for its start threshold
    // again rather than stutter on each packet.
    std::fill(out + take * channels, out + frames * channels, int16_t(0));
    if (take > 0 && take == held && !m_draining)
        m_playing = false;
    m_consumed.store(consumed + take, std::memory_order_release);
    data.chunk->offset = 0;
    data.chunk->stride = int32_t(stride);
    data.chunk->size = uint32_t(frames * stride);
    buffer->size = frames;
    pw_stream_queue_buffer(m_stream, buffer);
    const std::size_t wanted = m_wanted;
    if (wanted > 0 && m_capacity - (held - take) >= wanted) {
        const std::lock_guard<std::mutex> lock(m_waitMutex);
        m_roomMade.notify_all();
    }
}

bool PipeWirePlayback::usable() const
{
    return !m_killed && !m_failed && m_core && !m_core->failed();
}

// Until frames of room are free, while the graph keeps taking sound: false
// when it took none for stallLimit while playing, or the stream ended. A
// pause is no stall: the time counts anew from its end.
bool PipeWirePlayback::waitForRoom(std::size_t frames, const std::atomic<bool> &abort,
                                   bool draining)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_draining = draining;
    m_wanted = frames;
    uint64_t seen = m_consumed;
    Clock::time_point moved = Clock::now();
    bool wasPaused = false;
    for (;;) {
        const uint64_t consumed = m_consumed;
        const std::size_t room = m_capacity - std::size_t(m_written - consumed);
        if (!usable() || abort || room >= frames) {
            m_wanted = 0;
            return usable() && !abort;
        }
        const Clock::time_point now = Clock::now();
        const bool paused = m_paused;
        if (consumed != seen || paused || wasPaused) {
            seen = consumed;
            moved = now;
        } else if (now - moved >= stallLimit) {
            m_wanted = 0;
            return false;
        }
        wasPaused = paused;
        if (paused)
            m_roomMade.wait(lock);
        else
            m_roomMade.wait_until(lock, moved + stallLimit);
    }
}

bool PipeWirePlayback::write(const void *data, std::size_t bytes, const std::atomic<bool> &abort)
{
    const auto *samples = static_cast<const int16_t *>(data);
    const auto channels = std::size_t(m_format.channels);
    std::size_t left = bytes / frameBytes();
    const std::size_t refill = std::min(m_capacity, framesOf(refillSeconds, m_format));
    while (left > 0) {
        if (!usable() || abort)
            return false;
        const uint64_t written = m_written.load(std::memory_order_relaxed);
        const std::size_t room
            = m_capacity - std::size_t(written - m_consumed.load(std::memory_order_acquire));
        if (room == 0) {
            // A second's room at a time: the reader sleeps in between.
            if (!waitForRoom(std::max<std::size_t>(refill, 1), abort, false))
                return false;
            continue;
        }
        const std::size_t now = std::min(room, left);
        const std::size_t at = std::size_t(written % m_capacity);
        const std::size_t first = std::min(now, m_capacity - at);
        std::copy_n(samples, first * channels, m_ring.data() + at * channels);
        std::copy_n(samples + first * channels, (now - first) * channels, m_ring.data());
        m_written.store(written + now, std::memory_order_release);
        samples += now * channels;
        left -= now;
    }
    return true;
}

void PipeWirePlayback::drain(const std::atomic<bool> &abort)
{
    if (m_stream && m_written > m_consumed)
        waitForRoom(m_capacity, abort, true);
}

// Under the loop's lock. Destroying the stream waits for its data thread to
// leave process(), never for the server.
void PipeWirePlayback::close()
{
    if (!m_stream)
        return;
    spa_hook_remove(&m_listener->hook);
    pw_stream_destroy(m_stream);
    m_stream = nullptr;
}

void PipeWirePlayback::kill()
{
    m_killed = true;
    {
        const std::lock_guard<std::mutex> lock(m_waitMutex);
        m_roomMade.notify_all();
    }
    const std::shared_ptr<PipeWireLoop> &loop = m_connection->loop();
    if (!loop->usable())
        return;
    const Locked lock(loop->loop());
    close();
    pw_thread_loop_signal(loop->loop(), false);
}

void PipeWirePlayback::setVolume(int volume)
{
    const Locked lock(m_connection->loop()->loop());
    m_volume = volume;
    m_volumeChecks = volumeCheckCount;
    applyVolume();
}

void PipeWirePlayback::setName(const QByteArray &name)
{
    const Locked lock(m_connection->loop()->loop());
    if (!m_stream)
        return;
    spa_dict_item item{PW_KEY_MEDIA_NAME, name.constData()};
    spa_dict dict{};
    dict.n_items = 1;
    dict.items = &item;
    pw_stream_update_properties(m_stream, &dict);
}

void PipeWirePlayback::setPaused(bool paused)
{
    m_paused = paused;
    {
        const std::lock_guard<std::mutex> lock(m_waitMutex);
        m_roomMade.notify_all();
    }
    const Locked lock(m_connection->loop()->loop());
    if (m_stream)
        pw_stream_set_active(m_stream, !paused);
}

bool PipeWirePlayback::started()
{
    return m_playing || m_consumed > 0;
}

std::optional<double> PipeWirePlayback::playedSeconds()
{
    const Locked lock(m_connection->loop()->loop());
    if (!m_stream || m_consumed == 0)
        return std::nullopt;
    // As on libpulse: the first looks at the clock set the volume once more,
    // for a session manager that put back its own after control_info told.
    if (m_volumeChecks > 0) {
        --m_volumeChecks;
        applyVolume();
    }
    return double(m_consumed) / double(m_format.rate);
}

double PipeWirePlayback::heldSeconds()
{
    return double(m_written - m_consumed) / double(m_format.rate);
}
