// SPDX-License-Identifier: GPL-3.0-or-later
#include "PacketQueue.h"

#include <algorithm>

extern "C" {
#include <libavcodec/packet.h>
}

// Passes packets from a pushing thread to a taking one through a deque guarded by one mutex, with
// running totals of bytes and seconds that decide who waits. m_room holds back pushes while a
// bound is met or a block is still to be taken, and m_kept holds the taker in waitFor until enough
// has gathered. finish() and stop() release both sides. Pushes also feed a ring of time slots,
// from which arrival() works out the recent rate.
PacketQueue::PacketQueue(Bounds bounds) : m_bounds(bounds) { }

PacketQueue::~PacketQueue()
{
    for (Entry &entry : m_entries)
        release(entry);
}

void PacketQueue::release(Entry &entry)
{
    // av_packet_free nulls the pointer, so releasing an entry twice is harmless.
    av_packet_free(&entry.packet);
}

std::size_t PacketQueue::kept(const Entry &entry)
{
    return entry.bytes + entry.metadataBytes + perPacket;
}

bool PacketQueue::fullLocked() const
{
    // Both bounds are inclusive: a bound of 0 is met even by an empty queue, and pushes then wait.
    return m_bytes >= m_bounds.bytes || m_seconds >= m_bounds.seconds;
}

// Under the lock: whether the pusher still waits for a block to be taken.
bool PacketQueue::restingLocked()
{
    // With ahead at 10, a pusher stopped at 10 s stays stopped until 9 s or less are kept.
    // Clearing the flag here lets the queue fill to 10 again.
    if (m_resting && (m_bounds.ahead <= 0.0 || m_seconds <= m_bounds.ahead - restBlock))
        m_resting = false;
    return m_resting;
}

bool PacketQueue::push(Entry entry)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bounds.ahead > 0.0 && m_seconds >= m_bounds.ahead)
        m_resting = true;
    // Room is checked before the entry is counted, so one entry can carry the totals past a bound.
    m_room.wait(lock,
                [this] { return m_stopped || m_finished || (!fullLocked() && !restingLocked()); });
    if (m_stopped || m_finished) {
        lock.unlock();
        release(entry);
        return false;
    }
    const Clock::time_point now = Clock::now();
    countArrival(entry.bytes, now);
    m_bytes += kept(entry);
    m_seconds += entry.seconds;
    m_entries.push_back(std::move(entry));
    const bool wake = m_awaited && (m_seconds >= *m_awaited || fullLocked());
    lock.unlock();
    if (wake)
        m_kept.notify_all();
    return true;
}

bool PacketQueue::take(Entry &entry)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_entries.empty())
        return false;
    // Read before the entry leaves, since afterwards the totals no longer tell that a pusher may
    // be waiting.
    const bool wasFull = fullLocked();
    // Overwrites the caller's packet pointer without freeing it: the former packet must be
    // released or handed on first.
    entry = std::move(m_entries.front());
    m_entries.pop_front();
    m_bytes -= kept(entry);
    // Summed and taken away in another order: no drift once empty.
    m_seconds = m_entries.empty() ? 0.0 : std::max(0.0, m_seconds - entry.seconds);
    const bool rested = m_resting && !restingLocked();
    lock.unlock();
    if (wasFull || rested)
        m_room.notify_all();
    return true;
}

void PacketQueue::finish()
{
    {
        // Set under the lock, so that a waiter between its check and its sleep cannot miss the
        // wake-up.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_kept.notify_all();
    m_room.notify_all();
}

void PacketQueue::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_kept.notify_all();
    m_room.notify_all();
}

void PacketQueue::setBounds(Bounds bounds)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bounds = bounds;
        ++m_boundsChanges;
    }
    m_room.notify_all();
    m_kept.notify_all();
}

void PacketQueue::waitFor(double seconds, Clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // One slot, so one waiter at a time: a second would overwrite the amount push() compares with.
    m_awaited = seconds;
    // New bounds come with a new cushion: the waiter looks at it at once
    // rather than at its next report, which would delay a burst's start.
    const unsigned changes = m_boundsChanges;
    m_kept.wait_until(lock, until, [&] {
        return m_stopped || m_finished || m_seconds >= seconds || fullLocked()
            || m_boundsChanges != changes;
    });
    m_awaited.reset();
}

double PacketQueue::seconds() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_seconds;
}

std::size_t PacketQueue::bytes() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

bool PacketQueue::empty() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.empty();
}

bool PacketQueue::full() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return fullLocked();
}

// Entries may still be kept when this is true; the end is reached once the queue is empty too.
bool PacketQueue::finished() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

bool PacketQueue::stopped() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

// Under the lock. The slotCount between the last push and this one had none.
void PacketQueue::countArrival(std::size_t bytes, Clock::time_point now)
{
    if (!m_anyArrived) {
        m_anyArrived = true;
        m_origin = now;
    }
    const long long slot = (now - m_origin) / slotLength;
    // Clears the slots skipped since the last push: from slot 3 to slot 6, it zeroes 4, 5 and 6.
    // After a long gap it stops at 16, one full lap.
    for (long long s = std::max(m_lastSlot + 1, slot - slotCount + 1); s <= slot; ++s)
        m_arrived[std::size_t(s % slotCount)] = 0;
    m_lastSlot = std::max(m_lastSlot, slot);
    m_arrived[std::size_t(slot % slotCount)] += bytes;
}

double PacketQueue::arrival(Clock::time_point now) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_anyArrived)
        return 0.0;
    const long long slot = (now - m_origin) / slotLength;
    std::size_t sum = 0;
    // Stops at the last push, as later slots still hold bytes from a lap earlier: with the last
    // push in slot 20 and now in 22, it sums 7 to 20.
    for (long long s = std::max(0LL, slot - slotCount + 1); s <= std::min(slot, m_lastSlot); ++s)
        sum += m_arrived[std::size_t(s % slotCount)];
    // Over the time since the first push while that is shorter than the
    // window, so that a burst reads as the fast arrival it is.
    const double span = std::clamp(std::chrono::duration<double>(now - m_origin).count(), 0.25,
                                   std::chrono::duration<double>(slotLength).count() * slotCount);
    return double(sum) / span;
}
