// SPDX-License-Identifier: GPL-3.0-or-later
#include "AlsaOutput.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Frames = long long;

constexpr const char *deviceName = "default";
constexpr unsigned deviceBufferMicroseconds = 2000000;
// Periods well under the low mark: a resampling plug forwards whole periods
// only, and what it keeps back is counted as held though the device has it
// not. The card's interrupts do not wake the program.
constexpr unsigned periodMicroseconds = 100000;
// The device is topped up once it has room for a refill and as much waits
// in the queue; else, as a station that sends little ahead gives, once it
// holds only the low mark, with all there is.
constexpr double refillSeconds = 1.0;
constexpr double lowSeconds = 0.3;
// Under the low mark the device is woken again before it runs dry, whether
// or not the reader brought more.
constexpr double guardSeconds = 0.1;
// Two writes this far apart: the reader read all the socket held and now
// waits on the station.
constexpr auto caughtUpGap = std::chrono::milliseconds(20);
constexpr double startSeconds = 0.1;
// Kept beside the device for the reader, so that it reads on while the
// device waits for its next refill.
constexpr double queueSeconds = 1.0;
// What a volume change leaves to play at the old volume: the device may
// already be reading a little ahead of its pointer.
constexpr double rewindMarginSeconds = 0.02;
// A device that plays nothing for this long while the reader waits on it is
// gone, as a sound server that stopped taking sound is.
constexpr auto stallLimit = std::chrono::seconds(3);
constexpr auto busyRetry = std::chrono::milliseconds(100);
constexpr auto abortLook = std::chrono::milliseconds(20);

// The volume bar's curve, PulseAudio's: cubic in amplitude.
double gainOf(int volume)
{
    const double level = double(std::clamp(volume, 0, 100)) / 100.0;
    return level * level * level;
}

void scale(const int16_t *in, int16_t *out, std::size_t count, double gain)
{
    if (gain >= 1.0) {
        std::copy(in, in + count, out);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = int16_t(std::lround(double(in[i]) * gain));
}

int millisecondsOf(double seconds)
{
    return int(std::clamp(seconds * 1000.0, 1.0, 1000.0));
}

} // namespace

// The device and its thread. Everything under m_mutex is shared with the
// reader and the engine; everything else is the device thread's own.
class AlsaDevice : public std::enable_shared_from_this<AlsaDevice>
{
public:
    explicit AlsaDevice(AudioFormat format);
    ~AlsaDevice();
    AlsaDevice(const AlsaDevice &) = delete;
    AlsaDevice &operator=(const AlsaDevice &) = delete;

    bool start(int volume, Clock::time_point deadline, const std::atomic<bool> &abort,
               QByteArray &why);
    bool push(const int16_t *samples, std::size_t count, const std::atomic<bool> &abort);
    void drain(const std::atomic<bool> &abort);
    void kill();
    void wake() const;
    void setVolume(int volume);
    void setPaused(bool paused);
    bool started();
    std::optional<double> played();
    double held();

private:
    enum class Opening { Pending, Open, Failed };

    void run(Clock::time_point deadline);
    bool openDevice(Clock::time_point deadline, QByteArray &why);
    bool configure(QByteArray &why);
    void serve();
    int pass();
    void applyVolume();
    void applyPause(bool paused);
    void takeBack(snd_pcm_sframes_t frames);
    void holdNothing();
    bool fill(bool draining);
    bool recover(snd_pcm_sframes_t error);
    int waitTime(bool paused, bool draining) const;
    void snapshot();
    void waitForWake(int milliseconds) const;
    double playedFramesLocked(Clock::time_point now) const;

    const AudioFormat m_format;
    const std::size_t m_channels;
    const int m_wakeFd;

    std::mutex m_mutex;
    std::condition_variable m_changed; // opened, seen, ended
    std::condition_variable m_room; //    taken from the queue, or the end
    Opening m_opening = Opening::Pending;
    QByteArray m_why;
    std::vector<int16_t> m_queue; // not yet on the device, at no volume
    bool m_killed = false;
    bool m_lost = false; // the device failed or took nothing
    bool m_paused = false;
    bool m_draining = false;
    int m_volume = 100;
    unsigned m_volumeChange = 0;
    // The device as last seen by its thread.
    Frames m_writtenSeen = 0;
    Frames m_delaySeen = 0;
    bool m_running = false;
    // The device ran down to its low mark, or has not started: the reader
    // reads on, and says when it has read all the station sent so far.
    bool m_wantAll = true;
    bool m_caughtUp = false;
    Clock::time_point m_lastPush;
    Clock::time_point m_seenAt;
    Clock::time_point m_movedAt; // last time it played anything, or was resumed

    // The device thread's own.
    snd_pcm_t *m_pcm = nullptr;
    snd_pcm_uframes_t m_buffer = 0;
    snd_pcm_uframes_t m_refill = 0;
    snd_pcm_uframes_t m_low = 0;
    bool m_canPause = false;
    bool m_devicePaused = false; // paused as asked, by the device or by holding nothing
    bool m_pausedByDevice = false; //   the first way
    unsigned m_volumeApplied = 0;
    double m_gain = 1.0;
    Frames m_written = 0; // frames on the device, net of what was taken back
    std::vector<int16_t> m_history; // the last buffer's worth written, at no volume
    std::vector<int16_t> m_scaled;
};

AlsaDevice::AlsaDevice(AudioFormat format)
    : m_format(format)
    , m_channels(std::size_t(std::max(format.channels, 1)))
    , m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{ }

AlsaDevice::~AlsaDevice()
{
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void AlsaDevice::wake() const
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // Full counter: the thread is woken already.
    }
}

void AlsaDevice::waitForWake(int milliseconds) const
{
    pollfd descriptor{m_wakeFd, POLLIN, 0};
    if (poll(&descriptor, 1, milliseconds) > 0) {
        uint64_t count = 0;
        if (::read(m_wakeFd, &count, sizeof count) < 0) {
            // Another look drained it first.
        }
    }
}

bool AlsaDevice::start(int volume, Clock::time_point deadline, const std::atomic<bool> &abort,
                       QByteArray &why)
{
    if (m_wakeFd < 0) {
        why = "no event descriptor";
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_volume = volume;
    m_gain = gainOf(volume); // before the first sample
    m_movedAt = Clock::now();
    // The thread holds the device: one that never answers keeps it, never us.
    std::thread([device = shared_from_this(), deadline] { device->run(deadline); }).detach();
    while (m_opening == Opening::Pending && !abort && Clock::now() < deadline)
        m_changed.wait_for(lock, abortLook);
    if (m_opening == Opening::Open)
        return true;
    why = m_opening == Opening::Failed ? m_why
        : abort                        ? QByteArray("aborted")
                                       : QByteArray("the sound device does not answer");
    m_killed = true;
    lock.unlock();
    wake();
    return false;
}

void AlsaDevice::run(Clock::time_point deadline)
{
    QByteArray why;
    bool open = openDevice(deadline, why) && configure(why);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        open = open && !m_killed;
        m_opening = open ? Opening::Open : Opening::Failed;
        m_why = why;
    }
    m_changed.notify_all();
    if (open)
        serve();
    if (m_pcm) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_lost = m_lost || !m_killed;
    }
    m_changed.notify_all();
    m_room.notify_all();
}

bool AlsaDevice::openDevice(Clock::time_point deadline, QByteArray &why)
{
    for (;;) {
        // Non-blocking: a device another program holds answers at once, and
        // no write ever waits inside the library.
        const int error
            = snd_pcm_open(&m_pcm, deviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (error == 0)
            return true;
        m_pcm = nullptr;
        bool killed = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            killed = m_killed;
        }
        if ((error != -EBUSY && error != -EAGAIN) || killed
            || Clock::now() + busyRetry >= deadline) {
            why = snd_strerror(error);
            return false;
        }
        waitForWake(int(busyRetry.count()));
    }
}

bool AlsaDevice::configure(QByteArray &why)
{
    snd_pcm_hw_params_t *hardware = nullptr;
    snd_pcm_sw_params_t *software = nullptr;
    if (snd_pcm_hw_params_malloc(&hardware) < 0 || snd_pcm_sw_params_malloc(&software) < 0) {
        snd_pcm_hw_params_free(hardware);
        why = "out of memory";
        return false;
    }
    unsigned bufferTime = deviceBufferMicroseconds;
    unsigned periodTime = periodMicroseconds;
    // The plug layer converts what the device cannot take: any rate, any
    // channel count, at the price of a resampler.
    bool ok = snd_pcm_hw_params_any(m_pcm, hardware) >= 0
        && snd_pcm_hw_params_set_rate_resample(m_pcm, hardware, 1) >= 0
        && snd_pcm_hw_params_set_access(m_pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0
        && snd_pcm_hw_params_set_format(m_pcm, hardware, SND_PCM_FORMAT_S16) >= 0
        && snd_pcm_hw_params_set_channels(m_pcm, hardware, unsigned(m_format.channels)) >= 0
        && snd_pcm_hw_params_set_rate(m_pcm, hardware, unsigned(m_format.rate), 0) >= 0;
    if (!ok)
        why = "unsupported sample format";
    int error = 0;
    if (ok) {
        snd_pcm_hw_params_set_buffer_time_near(m_pcm, hardware, &bufferTime, nullptr);
        snd_pcm_hw_params_set_period_time_near(m_pcm, hardware, &periodTime, nullptr);
        error = snd_pcm_hw_params(m_pcm, hardware);
        ok = error >= 0 && snd_pcm_hw_params_get_buffer_size(hardware, &m_buffer) >= 0;
        m_canPause = ok && snd_pcm_hw_params_can_pause(hardware);
    }
    if (ok) {
        // A device smaller than two refills is refilled at half its size.
        m_refill = std::min(snd_pcm_uframes_t(refillSeconds * m_format.rate), m_buffer / 2);
        m_low = std::min(snd_pcm_uframes_t(lowSeconds * m_format.rate), m_buffer / 3);
        const auto startAt = std::min(snd_pcm_uframes_t(startSeconds * m_format.rate), m_buffer);
        error = snd_pcm_sw_params_current(m_pcm, software);
        error = error < 0 ? error : snd_pcm_sw_params_set_start_threshold(m_pcm, software, startAt);
        error = error < 0 ? error : snd_pcm_sw_params_set_avail_min(m_pcm, software, m_refill);
        error = error < 0 ? error : snd_pcm_sw_params(m_pcm, software);
        ok = error >= 0;
    }
    if (!ok && why.isEmpty())
        why = snd_strerror(error);
    snd_pcm_hw_params_free(hardware);
    snd_pcm_sw_params_free(software);
    return ok;
}

void AlsaDevice::serve()
{
    for (;;) {
        const int wait = pass();
        if (wait < 0)
            return;
        snapshot();
        waitForWake(wait);
    }
}

// One look at what is asked and at the device; the time to sleep after it,
// or -1 once the stream is over.
int AlsaDevice::pass()
{
    bool paused = false;
    bool draining = false;
    bool volumeChanged = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_killed || m_lost)
            return -1;
        paused = m_paused;
        draining = m_draining;
        volumeChanged = m_volumeChange != m_volumeApplied;
        m_volumeApplied = m_volumeChange;
        m_gain = gainOf(m_volume);
    }
    if (volumeChanged)
        applyVolume();
    if (paused != m_devicePaused)
        applyPause(paused);
    if (!paused && !fill(draining)) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lost = true;
        return -1;
    }
    return waitTime(paused, draining);
}

// What the device holds is taken back and written again at the new volume:
// rewound where the device can, else dropped.
void AlsaDevice::applyVolume()
{
    if (m_written == 0)
        return;
    const auto margin = snd_pcm_sframes_t(rewindMarginSeconds * m_format.rate);
    // What can be rewound is counted from the pointer as last read: read
    // it now, or the rewind reaches back past what the device already played.
    const snd_pcm_sframes_t rewindable
        = snd_pcm_avail_update(m_pcm) >= 0 ? snd_pcm_rewindable(m_pcm) : 0;
    if (rewindable > margin) {
        const snd_pcm_sframes_t rewound
            = snd_pcm_rewind(m_pcm, snd_pcm_uframes_t(rewindable - margin));
        if (rewound > 0) {
            takeBack(rewound);
            return;
        }
    }
    holdNothing();
}

void AlsaDevice::applyPause(bool paused)
{
    if (paused) {
        m_pausedByDevice = m_canPause && snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING
            && snd_pcm_pause(m_pcm, 1) >= 0;
        // Else what it holds is kept here for the resume, and it plays nothing.
        if (!m_pausedByDevice)
            holdNothing();
    } else if (m_pausedByDevice && snd_pcm_pause(m_pcm, 0) < 0) {
        holdNothing();
    }
    if (!paused)
        m_pausedByDevice = false;
    m_devicePaused = paused;
}

// The last frames written, not heard yet, go back to the head of the queue.
void AlsaDevice::takeBack(snd_pcm_sframes_t frames)
{
    const std::size_t count = std::min(std::size_t(frames) * m_channels, m_history.size());
    const auto from = m_history.end() - std::ptrdiff_t(count);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.insert(m_queue.begin(), from, m_history.end());
    }
    m_history.erase(from, m_history.end());
    m_written -= Frames(count / m_channels);
}

void AlsaDevice::holdNothing()
{
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(m_pcm, &delay) < 0)
        delay = 0;
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
    m_pausedByDevice = false;
    if (delay > 0)
        takeBack(delay);
}

// Moves the queue to the device, scaled to the volume: all of it under the
// low mark or while draining, else a refill's worth once it has room for it.
bool AlsaDevice::fill(bool draining)
{
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm);
    if (avail < 0)
        return recover(avail);
    const auto holding = snd_pcm_sframes_t(m_buffer) - avail;
    const bool hungry = holding <= snd_pcm_sframes_t(m_low);
    std::vector<int16_t> taken;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const bool refill = avail >= snd_pcm_sframes_t(m_refill)
            && m_queue.size() >= std::size_t(m_refill) * m_channels;
        const bool caughtUp = m_caughtUp;
        m_caughtUp = false;
        if (hungry)
            m_wantAll = true;
        else if (caughtUp)
            m_wantAll = false;
        if (!hungry && !draining && !refill && !caughtUp)
            return true;
        const std::size_t count = std::min(m_queue.size(), std::size_t(avail) * m_channels);
        taken.assign(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(count));
        m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(count));
    }
    if (!taken.empty())
        m_room.notify_all();
    m_scaled.resize(taken.size());
    scale(taken.data(), m_scaled.data(), taken.size(), m_gain);
    const snd_pcm_sframes_t written = taken.empty()
        ? 0
        : snd_pcm_writei(m_pcm, m_scaled.data(), snd_pcm_uframes_t(taken.size() / m_channels));
    const std::size_t done = written > 0 ? std::size_t(written) * m_channels : 0;
    if (done < taken.size()) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.insert(m_queue.begin(), taken.begin() + std::ptrdiff_t(done), taken.end());
    }
    m_history.insert(m_history.end(), taken.begin(), taken.begin() + std::ptrdiff_t(done));
    const std::size_t keep = std::size_t(m_buffer) * m_channels;
    if (m_history.size() > keep)
        m_history.erase(m_history.begin(), m_history.end() - std::ptrdiff_t(keep));
    m_written += written > 0 ? written : 0;
    if (written < 0 && written != -EAGAIN)
        return recover(written);
    // A stream shorter than the start threshold plays too.
    if (draining && done == taken.size() && snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED
        && m_written > 0)
        snd_pcm_start(m_pcm);
    return true;
}

// An underrun (the network fell behind) starts again at the threshold; a
// suspended device is woken; anything else loses the device.
bool AlsaDevice::recover(snd_pcm_sframes_t error)
{
    if (error == -ESTRPIPE && snd_pcm_resume(m_pcm) == 0)
        return true;
    if (error == -EPIPE || error == -ESTRPIPE)
        return snd_pcm_prepare(m_pcm) >= 0;
    return false;
}

int AlsaDevice::waitTime(bool paused, bool draining) const
{
    if (paused)
        return 1000;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm);
    if (avail < 0)
        return 1;
    const double holding = double(snd_pcm_sframes_t(m_buffer) - avail) / m_format.rate;
    if (draining)
        return millisecondsOf(std::min(holding, 0.2));
    // Until it has room for a refill, then until the low mark; under it the
    // reader's next write wakes it.
    const double roomAt = double(m_buffer - m_refill) / m_format.rate;
    const double low = double(m_low) / m_format.rate;
    if (holding > roomAt)
        return millisecondsOf(holding - roomAt);
    const double guard = guardSeconds;
    if (holding > low)
        return millisecondsOf(holding - low);
    return holding > guard ? millisecondsOf(holding - guard) : 1000;
}

void AlsaDevice::snapshot()
{
    snd_pcm_sframes_t delay = 0;
    const snd_pcm_state_t state = snd_pcm_state(m_pcm);
    if (snd_pcm_delay(m_pcm, &delay) < 0 || state == SND_PCM_STATE_XRUN)
        delay = 0;
    delay = std::clamp<snd_pcm_sframes_t>(delay, 0, snd_pcm_sframes_t(m_written));
    const Clock::time_point now = Clock::now();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_written - delay != m_writtenSeen - m_delaySeen)
            m_movedAt = now;
        m_writtenSeen = m_written;
        m_delaySeen = delay;
        m_running = state == SND_PCM_STATE_RUNNING;
        m_seenAt = now;
    }
    m_changed.notify_all();
}

bool AlsaDevice::push(const int16_t *samples, std::size_t count, const std::atomic<bool> &abort)
{
    const auto capacity = std::size_t(queueSeconds * m_format.rate) * m_channels;
    std::unique_lock<std::mutex> lock(m_mutex);
    const Clock::time_point waitFrom = Clock::now();
    bool waited = false;
    // Once the device holds enough, what the station sends waits in the
    // socket, and the reader with it, until the device has run down.
    while (m_queue.size() >= capacity || (!m_wantAll && m_running && !m_queue.empty())) {
        if (m_killed || m_lost || abort)
            return false;
        const Clock::time_point now = Clock::now();
        if (!m_paused && now - std::max(waitFrom, m_movedAt) >= stallLimit) {
            m_lost = true;
            lock.unlock();
            wake();
            return false;
        }
        waited = true;
        // Woken by room, a kill or a resume: each look is a wake-up.
        if (m_paused)
            m_room.wait_for(lock, std::chrono::seconds(1));
        else
            m_room.wait_until(lock, std::max(waitFrom, m_movedAt) + stallLimit);
    }
    if (m_killed || m_lost || abort)
        return false;
    // The time waited here is no sign of a station that sends nothing.
    if (waited)
        m_lastPush = Clock::now();
    const std::size_t refill = std::size_t(m_refill) * m_channels;
    const bool crossed = m_queue.size() < refill && m_queue.size() + count >= refill;
    m_queue.insert(m_queue.end(), samples, samples + count);
    const Clock::time_point now = Clock::now();
    const bool caughtUp = m_wantAll && now - m_lastPush >= caughtUpGap;
    m_lastPush = now;
    m_caughtUp = m_caughtUp || caughtUp;
    // Each write while the sound starts; else a refill as soon as there is
    // room for it, and all there is once the reader caught up.
    const bool wanted = !m_running || crossed || caughtUp;
    lock.unlock();
    if (wanted)
        wake();
    return true;
}

void AlsaDevice::drain(const std::atomic<bool> &abort)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_opening != Opening::Open)
        return;
    m_draining = true;
    const Clock::time_point from = Clock::now();
    const double left
        = (double(m_queue.size()) / double(m_channels) + double(m_delaySeen)) / m_format.rate;
    Clock::time_point deadline = from
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(left))
        + stallLimit;
    lock.unlock();
    wake();
    lock.lock();
    // Played out once a look at the device taken since says so; a pause
    // holds the end back for as long as it lasts.
    while (!m_killed && !m_lost && !abort && Clock::now() < deadline
           && !(m_queue.empty() && m_delaySeen == 0 && m_seenAt > from)) {
        m_changed.wait_for(lock, abortLook * 5);
        if (m_paused)
            deadline = std::max(deadline, Clock::now() + stallLimit);
    }
}

void AlsaDevice::kill()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_killed = true;
        m_queue.clear();
    }
    // The device thread drops its sound as soon as it wakes.
    wake();
    m_changed.notify_all();
    m_room.notify_all();
}

void AlsaDevice::setVolume(int volume)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (volume == m_volume)
            return;
        m_volume = volume;
        ++m_volumeChange;
    }
    wake();
}

void AlsaDevice::setPaused(bool paused)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (paused == m_paused)
            return;
        m_paused = paused;
        // The time paused is no stall.
        m_movedAt = Clock::now();
    }
    wake();
    m_room.notify_all();
}

// Under m_mutex: what the device has played, its clock run on from the last
// look while it plays.
double AlsaDevice::playedFramesLocked(Clock::time_point now) const
{
    double played = double(m_writtenSeen - m_delaySeen);
    if (m_running && !m_paused)
        played += std::chrono::duration<double>(now - m_seenAt).count() * m_format.rate;
    return std::min(played, double(m_writtenSeen));
}

bool AlsaDevice::started()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_running || m_writtenSeen >= Frames(startSeconds * m_format.rate);
}

std::optional<double> AlsaDevice::played()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_killed || !(m_running || m_writtenSeen >= Frames(startSeconds * m_format.rate)))
        return std::nullopt;
    return std::max(playedFramesLocked(Clock::now()) / m_format.rate, 1e-3);
}

double AlsaDevice::held()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_killed)
        return 0.0;
    return std::max(0.0, double(m_writtenSeen) - playedFramesLocked(Clock::now())) / m_format.rate;
}

bool AlsaOutput::ready(Clock::time_point, const std::atomic<bool> &, QByteArray &)
{
    return true;
}

void AlsaOutput::wakeAll()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::weak_ptr<AlsaDevice> &weak : m_devices) {
        if (const std::shared_ptr<AlsaDevice> device = weak.lock())
            device->wake();
    }
}

std::shared_ptr<AudioPlayback> AlsaOutput::playback(const AudioFormat &format)
{
    auto playback = std::make_shared<AlsaPlayback>(format);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.erase(
        std::remove_if(m_devices.begin(), m_devices.end(),
                       [](const std::weak_ptr<AlsaDevice> &weak) { return weak.expired(); }),
        m_devices.end());
    m_devices.push_back(playback->device());
    return playback;
}

AlsaPlayback::AlsaPlayback(AudioFormat format)
    : m_format(format), m_device(std::make_shared<AlsaDevice>(format))
{ }

AlsaPlayback::~AlsaPlayback()
{
    m_device->kill();
}

bool AlsaPlayback::open(int volume, const QByteArray &, Clock::time_point deadline,
                        const std::atomic<bool> &abort, QByteArray &why)
{
    if (m_format.rate <= 0 || m_format.channels <= 0) {
        why = "unsupported sample format";
        return false;
    }
    return m_device->start(volume, deadline, abort, why);
}

bool AlsaPlayback::write(const void *data, std::size_t bytes, const std::atomic<bool> &abort)
{
    return m_device->push(static_cast<const int16_t *>(data), bytes / sizeof(int16_t), abort);
}

void AlsaPlayback::drain(const std::atomic<bool> &abort)
{
    m_device->drain(abort);
}

void AlsaPlayback::kill()
{
    m_device->kill();
}

void AlsaPlayback::setVolume(int volume)
{
    m_device->setVolume(volume);
}

void AlsaPlayback::setPaused(bool paused)
{
    m_device->setPaused(paused);
}

bool AlsaPlayback::started()
{
    return m_device->started();
}

std::optional<double> AlsaPlayback::playedSeconds()
{
    return m_device->played();
}

double AlsaPlayback::heldSeconds()
{
    return m_device->held();
}
