// SPDX-License-Identifier: GPL-3.0-or-later
#include "PulseOutput.h"

#include "MediaPlayer.h"

#include <algorithm>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace {

using Clock = std::chrono::steady_clock;

// What is read ahead of the sound heard is what the server keeps and what
// waits here for its next request: 2.25 s, so that a title is not shown
// much before its sound.
constexpr pa_usec_t serverBuffer = 1500000; // what the server keeps ahead
constexpr pa_usec_t refill = 750000; //        how much it asks for at a time
constexpr pa_usec_t startThreshold = 100000;
// The server asks for a refill only once that much is missing beyond what
// it asked for before: a stream that met only part of a request (it
// started on a short burst, or the network fell behind) is not asked again
// before it runs dry. While half a refill it asked for is still unmet, the
// ring goes to it every flushEvery.
constexpr auto flushEvery = std::chrono::milliseconds(250);
// Once it ran dry, with every write for this long: a stream whose reserve
// cannot grow again (it comes no faster than it plays) is not fed a write
// at a time for good.
constexpr auto afterRunningDry = std::chrono::seconds(1);
// A server that takes nothing for this long while the stream plays has
// stalled: the stream ends and the player opens it again, sooner than a
// watchdog replacing the engine would.
constexpr auto stallLimit = std::chrono::seconds(3);
// How often the server is asked for its timing, at most.
constexpr auto timingEvery = std::chrono::seconds(2);

void signalLoop(void *loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}

void contextChanged(pa_context *, void *loop)
{
    signalLoop(loop);
}

void streamChanged(pa_stream *, void *self)
{
    static_cast<PulsePlayback *>(self)->streamChanged();
}

void streamWants(pa_stream *, size_t, void *self)
{
    static_cast<PulsePlayback *>(self)->serverWants();
}

void streamRanDry(pa_stream *, void *self)
{
    static_cast<PulsePlayback *>(self)->serverRanDry();
}

void serverInfo(pa_context *, const pa_server_info *, void *loop)
{
    signalLoop(loop);
}

void operationDone(pa_stream *, int, void *loop)
{
    signalLoop(loop);
}

void timerFired(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *loop)
{
    signalLoop(loop);
}

// Wakes the waits under it at deadline, so that a server that never
// answers holds no one past it. Made and freed under the loop's lock.
class DeadlineTimer
{
public:
    DeadlineTimer(pa_threaded_mainloop *loop, pa_context *context, Clock::time_point deadline)
        : m_api(pa_threaded_mainloop_get_api(loop))
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero()));
        m_event = pa_context_rttime_new(context, pa_rtclock_now() + pa_usec_t(left.count()),
                                        timerFired, loop);
    }
    ~DeadlineTimer()
    {
        if (m_event)
            m_api->time_free(m_event);
    }
    DeadlineTimer(const DeadlineTimer &) = delete;
    DeadlineTimer &operator=(const DeadlineTimer &) = delete;

private:
    pa_mainloop_api *m_api;
    pa_time_event *m_event = nullptr;
};

class Locked
{
public:
    explicit Locked(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

pa_cvolume volumeOf(int volume, int channels)
{
    pa_cvolume levels;
    // PulseAudio's volume scale is cubic, the curve of the volume bar.
    const auto level = pa_volume_t(PA_VOLUME_NORM * pa_volume_t(std::clamp(volume, 0, 100)) / 100);
    pa_cvolume_set(&levels, unsigned(channels), level);
    return levels;
}

void release(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

// Every wait on the server is woken from the loop's thread: without it,
// the first stream would wait for good, so the engine does not start.
PulseConnection::PulseConnection() : m_loop(pa_threaded_mainloop_new())
{
    if (m_loop && pa_threaded_mainloop_start(m_loop) == 0)
        return;
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    throw PlayerError(QStringLiteral(
        "Le lecteur audio n'a pas pu démarrer (sortie du son impossible à lancer)."));
}

PulseConnection::~PulseConnection()
{
    if (!m_loop)
        return;
    {
        const Locked lock(m_loop);
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

// Under the loop's lock.
void PulseConnection::connect()
{
    if (m_context) {
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_unref(m_context);
    }
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tavilor");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "tavilor");
    // The sound goes through the socket: in shared memory, the server would
    // tell of each block it has played, a wake-up each.
    pa_proplist_sets(properties, "context.force.disable.shm", "yes");
    m_context
        = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Tavilor", properties);
    pa_proplist_free(properties);
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, contextChanged, m_loop);
    // A radio never starts a sound server of its own.
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

bool PulseConnection::ready(Clock::time_point deadline, const std::atomic<bool> &abort,
                            QByteArray &why)
{
    if (!m_loop) {
        why = "no main loop";
        return false;
    }
    const Locked lock(m_loop);
    connect();
    if (!m_context) {
        why = "no context";
        return false;
    }
    const DeadlineTimer timer(m_loop, m_context, deadline);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return answers(deadline, abort, why);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            why = pa_strerror(pa_context_errno(m_context));
            return false;
        }
        if (abort) {
            why = "aborted";
            return false;
        }
        if (Clock::now() >= deadline) {
            why = "the server does not answer";
            return false;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
}

// Under the loop's lock, its deadline timer running: one round trip. A
// server stopped under a connection it took keeps it ready; asking it
// first spares it a stream made and dropped at each try while it stalls.
bool PulseConnection::answers(Clock::time_point deadline, const std::atomic<bool> &abort,
                              QByteArray &why)
{
    pa_operation *operation = pa_context_get_server_info(m_context, serverInfo, m_loop);
    while (operation && pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !abort
           && Clock::now() < deadline && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        pa_threaded_mainloop_wait(m_loop);
    const bool done = operation && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (operation) {
        // Its callback must not outlive this wait.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!done)
        why = abort ? QByteArray("aborted") : QByteArray("the server does not answer");
    return done;
}

void PulseConnection::wakeAll()
{
    if (!m_loop)
        return;
    const Locked lock(m_loop);
    pa_threaded_mainloop_signal(m_loop, 0);
}

std::shared_ptr<AudioPlayback> PulseConnection::playback(const AudioFormat &format)
{
    return std::make_shared<PulsePlayback>(shared_from_this(), format);
}

PulsePlayback::PulsePlayback(std::shared_ptr<PulseConnection> connection, Format format)
    : m_connection(std::move(connection)), m_format(format)
{ }

PulsePlayback::~PulsePlayback()
{
    kill();
}

bool PulsePlayback::open(int volume, const QByteArray &name, Clock::time_point deadline,
                         const std::atomic<bool> &abort, QByteArray &why)
{
    if (!m_connection->ready(deadline, abort, why))
        return false;
    pa_threaded_mainloop *loop = m_connection->loop();
    const Locked lock(loop);
    pa_sample_spec spec;
    if (!createStream(name, spec, why) || !connectStream(volume, spec, why)
        || !awaitReady(loop, deadline, abort, why))
        return false;
    const std::lock_guard<std::mutex> ring(m_ringMutex);
    m_lastTaken = Clock::now();
    return true;
}

// Under the main loop's lock, as are the two steps after it.
bool PulsePlayback::createStream(const QByteArray &name, pa_sample_spec &spec, QByteArray &why)
{
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = uint32_t(m_format.rate);
    spec.channels = uint8_t(m_format.channels);
    pa_channel_map map;
    // The decoder's channel order is WAVE's.
    if (!pa_sample_spec_valid(&spec)
        || !pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX)) {
        why = "unsupported sample format";
        return false;
    }
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, name.constData());
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "tavilor");
    m_stream = pa_stream_new_with_proplist(m_connection->context(), name.constData(), &spec, &map,
                                           properties);
    pa_proplist_free(properties);
    if (!m_stream) {
        why = pa_strerror(pa_context_errno(m_connection->context()));
        return false;
    }
    pa_stream_set_state_callback(m_stream, ::streamChanged, this);
    pa_stream_set_write_callback(m_stream, streamWants, this);
    pa_stream_set_underflow_callback(m_stream, streamRanDry, this);
    return true;
}

bool PulsePlayback::connectStream(int volume, const pa_sample_spec &spec, QByteArray &why)
{
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(pa_usec_to_bytes(serverBuffer, &spec));
    attributes.prebuf = uint32_t(pa_usec_to_bytes(startThreshold, &spec));
    attributes.minreq = uint32_t(pa_usec_to_bytes(refill, &spec));
    attributes.fragsize = uint32_t(-1);
    const pa_cvolume levels = volumeOf(volume, m_format.channels);
    m_volume = volume;
    m_volumeChecks = volumeCheckCount;
    // Timing is asked for when the player asks for the clock, about once a
    // second: the library's own updates cost some seventy wake-ups a second.
    // Not held monotonic: a reading interpolated over a pause, before the
    // fresh timing asked for at the resume arrives, must not stop the clock.
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_START_UNMUTED
                                         | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, &levels, nullptr) < 0) {
        why = pa_strerror(pa_context_errno(m_connection->context()));
        close();
        return false;
    }
    return true;
}

bool PulsePlayback::awaitReady(pa_threaded_mainloop *loop, Clock::time_point deadline,
                               const std::atomic<bool> &abort, QByteArray &why)
{
    const DeadlineTimer timer(loop, m_connection->context(), deadline);
    for (;;) {
        const pa_stream_state_t state = m_stream ? pa_stream_get_state(m_stream) : PA_STREAM_FAILED;
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state) || abort || Clock::now() >= deadline) {
            why = abort ? QByteArray("aborted")
                : !PA_STREAM_IS_GOOD(state)
                ? QByteArray(pa_strerror(pa_context_errno(m_connection->context())))
                : QByteArray("the server does not answer");
            close();
            return false;
        }
        pa_threaded_mainloop_wait(loop);
    }
}

bool PulsePlayback::write(const void *data, std::size_t bytes, const std::atomic<bool> &abort)
{
    const auto *next = static_cast<const char *>(data);
    while (bytes > 0) {
        const std::size_t taken = toRing(next, bytes);
        next += taken;
        bytes -= taken;
        {
            const Locked lock(m_connection->loop());
            if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
                return false;
            // Otherwise the server's next request takes the ring, on the
            // loop's own thread: no wake-up of it per write.
            if (bytes > 0 || flushNow())
                flush();
        }
        if (bytes > 0 && !awaitRing(abort, Await::Room))
            return false;
    }
    return !abort && !m_killed && !m_lost;
}

std::size_t PulsePlayback::toRing(const char *data, std::size_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_ringMutex);
    if (m_ring.empty())
        m_ring.resize(ringBytes());
    const std::size_t size = m_ring.size();
    const std::size_t now = std::min(bytes, size - m_ringHeld);
    const std::size_t at = (m_ringStart + m_ringHeld) % size;
    const std::size_t first = std::min(now, size - at);
    std::copy_n(data, first, m_ring.data() + at);
    std::copy_n(data + first, now - first, m_ring.data());
    m_ringHeld += now;
    return now;
}

// One request's worth: the reader refills it once per request.
std::size_t PulsePlayback::ringBytes() const
{
    const std::size_t frame = sizeof(int16_t) * std::size_t(m_format.channels);
    return std::size_t(double(refill) / 1e6 * m_format.rate) * frame;
}

// Under the loop's lock: as much of the ring as the server takes now.
void PulsePlayback::flush()
{
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    const std::size_t frame = sizeof(int16_t) * std::size_t(m_format.channels);
    const std::lock_guard<std::mutex> lock(m_ringMutex);
    std::size_t room = pa_stream_writable_size(m_stream);
    if (room == std::size_t(-1))
        return;
    std::size_t sent = 0;
    while (m_ringHeld >= frame && room >= frame) {
        const std::size_t size = m_ring.size();
        const std::size_t now = std::min({room, m_ringHeld, size - m_ringStart}) / frame * frame;
        if (now == 0
            || pa_stream_write(m_stream, m_ring.data() + m_ringStart, now, nullptr, 0,
                               PA_SEEK_RELATIVE)
                < 0)
            break;
        m_ringStart = (m_ringStart + now) % size;
        m_ringHeld -= now;
        room -= now;
        sent += now;
    }
    if (sent == 0)
        return;
    m_started = true;
    m_written += sent;
    m_lastTaken = Clock::now();
    m_ringChanged.notify_all();
}

// On the loop's thread, under its lock: the server asks for more.
void PulsePlayback::serverWants()
{
    flush();
    // The clock the player reads is interpolated between the timings the
    // server gives; asking for one as the loop wakes anyway costs only the
    // answer's wake-up, once every few seconds.
    const Clock::time_point now = Clock::now();
    if (now - m_lastTiming >= timingEvery) {
        m_lastTiming = now;
        release(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    }
    pa_threaded_mainloop_signal(m_connection->loop(), 0);
}

// On the loop's thread, under its lock: what the ring holds cannot wait
// for a request, nor what comes for a second after, unless the server has
// what it asked for again.
void PulsePlayback::serverRanDry()
{
    m_ranDry = Clock::now();
    flush();
}

// On the loop's thread, under its lock.
void PulsePlayback::streamChanged()
{
    if (m_stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
        m_lost = true;
        const std::lock_guard<std::mutex> lock(m_ringMutex);
        m_ringChanged.notify_all();
    }
    pa_threaded_mainloop_signal(m_connection->loop(), 0);
}

// Until the ring has room (or, draining, is empty) while the server takes
// sound: false when it took none for stallLimit while playing, or the
// stream ended. A pause is no stall: its time is not counted.
bool PulsePlayback::awaitRing(const std::atomic<bool> &abort, Await until)
{
    std::unique_lock<std::mutex> lock(m_ringMutex);
    for (;;) {
        if (abort || m_killed || m_lost)
            return false;
        if (until == Await::Empty ? m_ringHeld == 0 : m_ringHeld < m_ring.size())
            return true;
        const Clock::time_point now = Clock::now();
        if (m_corked) {
            m_lastTaken = now;
            m_ringChanged.wait(lock);
            continue;
        }
        if (now - m_lastTaken >= stallLimit)
            return false;
        m_ringChanged.wait_until(lock, m_lastTaken + stallLimit);
    }
}

// Under the loop's lock: the ring goes to the server now rather than at its
// next request: at once when it holds less than a block by what it asked
// for (the stream starts, or the network fell behind) or since it ran dry,
// and now and then while a request of its stays unmet.
bool PulsePlayback::flushNow()
{
    if (!m_stream || !m_started)
        return true;
    const std::size_t room = pa_stream_writable_size(m_stream);
    const pa_buffer_attr *attributes = pa_stream_get_buffer_attr(m_stream);
    if (room == std::size_t(-1) || !attributes || room + blockBytes() >= attributes->tlength)
        return true;
    if (room < ringBytes() / 2)
        return false;
    const Clock::time_point now = Clock::now();
    if (now - m_ranDry < afterRunningDry)
        return true;
    const std::lock_guard<std::mutex> lock(m_ringMutex);
    return now - m_lastTaken >= flushEvery;
}

std::size_t PulsePlayback::blockBytes() const
{
    // A little under the server's memory block (64 KiB).
    const std::size_t frame = sizeof(int16_t) * std::size_t(m_format.channels);
    return std::min<std::size_t>(std::size_t{60} * 1024, std::size_t(m_format.rate) * frame / 2)
        / frame * frame;
}

void PulsePlayback::drain(const std::atomic<bool> &abort)
{
    {
        const Locked lock(m_connection->loop());
        flush();
    }
    if (!awaitRing(abort, Await::Empty))
        return;
    pa_threaded_mainloop *loop = m_connection->loop();
    const Locked lock(loop);
    if (!m_stream)
        return;
    // What it holds plays first; past that, a server that plays nothing has
    // stalled.
    const Clock::time_point deadline = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(heldLocked()))
        + stallLimit;
    const DeadlineTimer timer(loop, m_connection->context(), deadline);
    pa_operation *operation = pa_stream_drain(m_stream, operationDone, loop);
    while (operation && m_stream && !abort && Clock::now() < deadline
           && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop);
    if (operation) {
        // Its callback must not outlive this wait.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
}

// Under the loop's lock.
void PulsePlayback::close()
{
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    m_started = false;
    m_ranDry = {};
    m_written = 0;
    const std::lock_guard<std::mutex> lock(m_ringMutex);
    m_ringStart = m_ringHeld = 0;
    m_ringChanged.notify_all();
}

void PulsePlayback::kill()
{
    m_killed = true;
    {
        const std::lock_guard<std::mutex> lock(m_ringMutex);
        m_ringChanged.notify_all();
    }
    pa_threaded_mainloop *loop = m_connection->loop();
    if (!loop)
        return;
    const Locked lock(loop);
    close();
    // A wait for the server sees it at once.
    pa_threaded_mainloop_signal(loop, 0);
}

void PulsePlayback::setVolume(int volume)
{
    const Locked lock(m_connection->loop());
    m_volume = volume;
    m_volumeChecks = volumeCheckCount;
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    const pa_cvolume levels = volumeOf(volume, m_format.channels);
    release(pa_context_set_sink_input_volume(m_connection->context(), pa_stream_get_index(m_stream),
                                             &levels, nullptr, nullptr));
}

void PulsePlayback::setName(const QByteArray &name)
{
    const Locked lock(m_connection->loop());
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, name.constData());
    release(pa_stream_proplist_update(m_stream, PA_UPDATE_REPLACE, properties, nullptr, nullptr));
    pa_proplist_free(properties);
}

void PulsePlayback::setPaused(bool paused)
{
    {
        // A pause is no stall: the wait for room counts anew once it ends.
        const std::lock_guard<std::mutex> lock(m_ringMutex);
        m_corked = paused;
        m_lastTaken = Clock::now();
        m_ringChanged.notify_all();
    }
    const Locked lock(m_connection->loop());
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    release(pa_stream_cork(m_stream, paused ? 1 : 0, nullptr, nullptr));
    // Read from the timing of before the pause, the clock would run on over
    // all of it at the resume, then stand still (it never runs back) until
    // real time caught up: the player would take that for a stall.
    release(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
}

// Under the loop's lock.
bool PulsePlayback::holdsStart() const
{
    return m_stream
        && m_written >= pa_usec_to_bytes(startThreshold, pa_stream_get_sample_spec(m_stream));
}

bool PulsePlayback::started()
{
    const Locked lock(m_connection->loop());
    return holdsStart();
}

std::optional<double> PulsePlayback::playedSeconds()
{
    const Locked lock(m_connection->loop());
    if (!m_stream || !m_started)
        return std::nullopt;
    // A session manager puts back the volume (or the mute) it kept for our
    // stream from an earlier run: WirePlumber does so once it sees the
    // stream, after the volume it was opened with, and the bar would say 50
    // over full loudness. So the volume is set again on the first looks at
    // the clock as sound starts, whatever the server says it is: the two
    // messages cost nothing.
    if (m_volumeChecks > 0) {
        --m_volumeChecks;
        const pa_cvolume levels = volumeOf(m_volume, m_format.channels);
        const uint32_t index = pa_stream_get_index(m_stream);
        release(pa_context_set_sink_input_volume(m_connection->context(), index, &levels, nullptr,
                                                 nullptr));
        release(
            pa_context_set_sink_input_mute(m_connection->context(), index, 0, nullptr, nullptr));
    }
    // Interpolated from the last timing the server gave (serverWants).
    pa_usec_t played = 0;
    const bool known = pa_stream_get_time(m_stream, &played) >= 0 && played > 0;
    if (known)
        return double(played) / 1e6;
    // No timing yet (it comes a round trip after it is asked for), but the
    // server holds the start threshold and so plays: the clock has started.
    if (holdsStart())
        return 1e-3;
    return std::nullopt;
}

// What was written and is not heard yet, on the server's interpolated clock.
double PulsePlayback::heldSeconds()
{
    const Locked lock(m_connection->loop());
    return heldLocked();
}

double PulsePlayback::heldLocked()
{
    if (!m_stream)
        return 0.0;
    std::size_t ring = 0;
    {
        const std::lock_guard<std::mutex> lock(m_ringMutex);
        ring = m_ringHeld;
    }
    const double queued = double(ring) / bytesPerSecond();
    const double written = double(m_written) / bytesPerSecond();
    pa_usec_t played = 0;
    if (!m_started || pa_stream_get_time(m_stream, &played) < 0)
        return queued + written;
    return queued + std::max(0.0, written - double(played) / 1e6);
}

double PulsePlayback::bytesPerSecond() const
{
    return double(m_format.rate) * double(m_format.channels) * double(sizeof(int16_t));
}
