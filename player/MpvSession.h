#pragma once

#include "AudioEngine.h"

#include <cstdint>
#include <functional>

// The one place that talks to libmpv: an engine set up for untrusted live
// radio, its commands, and its events turned into plain values. Not
// thread-safe except for the wakeup, which libmpv calls from its own threads.
class MpvSession final : public AudioEngine
{
public:
    // wakeup runs on one of libmpv's threads whenever events wait: it must only
    // post a call to the thread that drains them. Throws PlayerError.
    explicit MpvSession(std::function<void()> wakeup);
    // Returns at once: the engine is shut down on a thread of its own, since
    // that can wait on a network read or a name lookup.
    ~MpvSession() override;

    qint64 load(const QString &url) override;
    void stop() override;
    // On a cubic curve on every output: 50 is about -18 dB. Heard at once
    // when lowered; see the definition for raising it.
    void setVolume(int volume) override;
    void requestAudioTime() override;
    bool next(EngineEvent &event) override;

private:
    // How the open output's stream volume maps to loudness.
    enum class Output { Cubic, Linear, None };
    static constexpr int outputCheckCount = 3;
    static constexpr uint64_t outputVolumeReply = 1;
    static constexpr uint64_t outputMuteReply = 2;

    void setMixerVolume(int volume, bool withOutput);
    double outputSetting() const;
    bool setOutputVolume();
    void noteOutput(const QByteArray &ao);
    void checkOutput(uint64_t reply, const struct mpv_event_property &property);

    struct mpv_handle *m_mpv = nullptr;
    std::function<void()> m_wakeup;
    int m_volume = 100; // what the user asked for
    int m_mixerVolume = 100; // what the engine's own mixer is set to
    bool m_outputToRebase = false;
    Output m_output = Output::Cubic;
    int m_outputChecks = 0; // read-backs of the output's volume still to do
};
