// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ThreadedEngine.h"

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// The one place that talks to libmpv: an engine set up for untrusted live
// radio, its commands, and its events turned into plain values. Every call
// may wait on libmpv's core, which may wait on the sound server or the
// network with no deadline: it lives on an engine thread of its own
// (MpvEngine), and refuses to be called from any other.
class MpvSession final : public EngineSession
{
public:
    // wakeup runs on one of libmpv's threads whenever events wait: it must only
    // signal the thread that reads them. alone: no other engine is alive in
    // the process (see hearsCauses). Throws PlayerError.
    MpvSession(std::function<void()> wakeup, bool alone);
    // Silences the engine, then shuts it down: that can wait on a network
    // read, a name lookup or the sound server.
    ~MpvSession() override;

    // Whether the network library's error lines (refused, unknown host, HTTP
    // errors) reach this engine's log: they go to the first engine of the
    // process only, for as long as it lives.
    bool hearsCauses() const override { return m_hearsCauses; }

    // Throws PlayerError when the engine refuses the address.
    void load(const QString &url, int attempt) override;
    void stop() override;
    // On a cubic curve on every output: 50 is about -18 dB. Heard at once
    // when lowered; see the definition for raising it.
    void setVolume(int volume) override;
    void requestAudioTime() override;
    void setStreamName(const QString &name) override;
    // The demuxer goes on reading while paused, into a cache made large
    // enough for a long pause; see the definition.
    void setPaused(bool paused) override;
    // libmpv keeps a cache of its own, with its own thresholds.
    void setCushion(int /*milliseconds*/) override { }
    // Takes the next waiting event without blocking; false when none waits.
    bool next(EngineEvent &event) override;

private:
    // How the open output's stream volume maps to loudness.
    enum class Output { Cubic, Linear, None };
    static constexpr int outputCheckCount = 3;
    // What a property read answers, in the low bits of its reply number; the
    // attempt it was asked for above them.
    enum Reply : uint64_t { AudioTime = 0, OutputVolume = 1, OutputMute = 2 };
    static constexpr int replyBits = 2;

    // One load and the playlist entries it now covers.
    struct Entries
    {
        int64_t first;
        int64_t last;
        int attempt;
    };

    void onEngineThread() const;
    int attemptOf(int64_t entry) const;
    Entries *entriesOf(int64_t entry);
    void setMixerVolume(int volume, bool withOutput);
    void setCache(bool large);
    double outputSetting() const;
    bool setOutputVolume();
    void noteOutput(const QByteArray &ao);
    void checkOutput(uint64_t reply, const struct mpv_event_property &property);
    // One event of libmpv's, each kind into its plain value.
    void startFile(const struct mpv_event &raw, EngineEvent &event);
    void endFile(const struct mpv_event &raw, EngineEvent &event);
    void property(const struct mpv_event &raw, EngineEvent &event);

    struct mpv_handle *m_mpv = nullptr;
    std::function<void()> m_wakeup;
    std::thread::id m_thread;
    bool m_hearsCauses = false;
    std::vector<Entries> m_entries; // the last few loads, newest last
    int m_loaded = 0; // the attempt of the last load
    int m_started = 0; //  and of the entry the engine started last
    int m_volume = 100; // what the user asked for
    int m_mixerVolume = 100; // what the engine's own mixer is set to
    bool m_outputToRebase = false;
    Output m_output = Output::Cubic;
    int m_outputChecks = 0; // read-backs of the output's volume still to do
    bool m_paused = false;
    bool m_largeCache = false; // see setPaused
};
