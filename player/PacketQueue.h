// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariantMap>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

struct AVPacket;

// The packets read ahead of what plays: the network's thread pushes, the
// playout's thread takes. Counted in bytes (each packet with what keeping it
// costs beyond its data, so that the bound is the memory held) and in
// seconds of sound. A push waits while the queue is full, or has enough
// ahead; a take never waits, and the taker waits for as much as it needs to
// go on, so that playing steadily each side wakes once a block, not once a
// packet.
class PacketQueue
{
public:
    using Clock = std::chrono::steady_clock;

    // What one packet costs beyond its data: the packet, its buffer's
    // reference and padding, the allocator's headers and the queue's slot.
    static constexpr std::size_t perPacket = 384;

    struct Bounds
    {
        std::size_t bytes = 0;
        double seconds = 0.0;
        // Once this much sound is kept (0: never), a push waits until a
        // block (restBlock) of it was taken: the network's bytes wait in the
        // socket meanwhile, and the reader wakes once a block, not once a
        // packet.
        double ahead = 0.0;
    };
    static constexpr double restBlock = 1.0;

    struct Entry
    {
        AVPacket *packet = nullptr; // owned by the entry once pushed
        std::size_t bytes = 0; // the packet's data
        double seconds = 0.0; // of sound
        std::optional<QVariantMap> metadata; // as the stream told it, to go out with this packet
        std::size_t metadataBytes = 0; // what keeping that costs
    };

    explicit PacketQueue(Bounds bounds);
    ~PacketQueue();
    PacketQueue(const PacketQueue &) = delete;
    PacketQueue &operator=(const PacketQueue &) = delete;

    // Waits for room; false once stopped, the entry then freed.
    bool push(Entry entry);
    // Takes the oldest entry; false when none is kept.
    bool take(Entry &entry);
    // Frees an entry's packet.
    static void release(Entry &entry);

    // The network reader is done: what is kept still plays.
    void finish();
    // Everything ends: pushes fail and every wait returns.
    void stop();
    // A larger bound while paused; a smaller one makes pushes wait until
    // enough has been taken.
    void setBounds(Bounds bounds);

    // Waits until at least seconds of sound are kept, the queue is full,
    // finished or stopped, or until.
    void waitFor(double seconds, Clock::time_point until);

    double seconds() const;
    std::size_t bytes() const;
    bool empty() const;
    bool full() const;
    bool finished() const; // and nothing more will come
    bool stopped() const;
    // The packets' bytes a second pushed over the last few seconds.
    double arrival(Clock::time_point now) const;

private:
    static std::size_t kept(const Entry &entry);
    bool fullLocked() const;
    bool restingLocked();
    void countArrival(std::size_t bytes, Clock::time_point now);

    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_kept;
    std::deque<Entry> m_entries;
    Bounds m_bounds;
    unsigned m_boundsChanges = 0; // a waiter for kept sound looks again
    std::size_t m_bytes = 0; // with perPacket each
    double m_seconds = 0.0;
    bool m_finished = false;
    bool m_stopped = false;
    bool m_resting = false; // the pusher waits for a block to be taken
    // What the taker waits for: a push wakes it only once that much is kept.
    std::optional<double> m_awaited;

    // Bytes pushed per quarter of a second, over the last four seconds.
    static constexpr int slotCount = 16;
    static constexpr auto slotLength = std::chrono::milliseconds(250);
    std::array<std::size_t, slotCount> m_arrived{};
    long long m_lastSlot = -1; // the slot of the last push, counted from m_origin
    Clock::time_point m_origin;
    bool m_anyArrived = false;
};
