// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputChooser.h"

#include "AlsaOutput.h"
#include "PipeWireOutput.h"
#include "PulseOutput.h"

#include <QFileInfo>
#include <QtGlobal>
#include <exception>

namespace {

using Clock = std::chrono::steady_clock;

// The stream the reader holds: it opens on whichever output answers then,
// and passes every call on to the stream made there.
class ChosenPlayback final : public AudioPlayback
{
public:
    ChosenPlayback(std::shared_ptr<OutputChooser> chooser, AudioFormat format)
        : m_chooser(std::move(chooser)), m_format(format)
    { }

    const AudioFormat &format() const override { return m_format; }

    bool open(int volume, const QByteArray &name, Clock::time_point deadline,
              const std::atomic<bool> &abort, QByteArray &why) override
    {
        const std::shared_ptr<AudioOutput> output = m_chooser->choose(deadline, abort, why);
        if (!output)
            return false;
        std::shared_ptr<AudioPlayback> inner = output->playback(m_format);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_killed) {
                why = "aborted";
                return false;
            }
            m_inner = inner;
        }
        return inner->open(volume, name, deadline, abort, why);
    }
    bool write(const void *data, std::size_t bytes, const std::atomic<bool> &abort) override
    {
        const std::shared_ptr<AudioPlayback> inner = current();
        return inner && inner->write(data, bytes, abort);
    }
    void drain(const std::atomic<bool> &abort) override
    {
        if (const std::shared_ptr<AudioPlayback> inner = current())
            inner->drain(abort);
    }
    // From any thread, the opening included: a stream made after it is
    // never opened.
    void kill() override
    {
        std::shared_ptr<AudioPlayback> inner;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_killed = true;
            inner = m_inner;
        }
        if (inner)
            inner->kill();
    }
    void setVolume(int volume) override
    {
        if (const std::shared_ptr<AudioPlayback> inner = current())
            inner->setVolume(volume);
    }
    void setName(const QByteArray &name) override
    {
        if (const std::shared_ptr<AudioPlayback> inner = current())
            inner->setName(name);
    }
    void setPaused(bool paused) override
    {
        if (const std::shared_ptr<AudioPlayback> inner = current())
            inner->setPaused(paused);
    }
    bool started() override
    {
        const std::shared_ptr<AudioPlayback> inner = current();
        return inner && inner->started();
    }
    std::optional<double> playedSeconds() override
    {
        const std::shared_ptr<AudioPlayback> inner = current();
        return inner ? inner->playedSeconds() : std::nullopt;
    }
    double heldSeconds() override
    {
        const std::shared_ptr<AudioPlayback> inner = current();
        return inner ? inner->heldSeconds() : 0.0;
    }

private:
    std::shared_ptr<AudioPlayback> current()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner;
    }

    std::shared_ptr<OutputChooser> m_chooser;
    AudioFormat m_format;
    std::mutex m_mutex;
    std::shared_ptr<AudioPlayback> m_inner;
    bool m_killed = false;
};

QByteArray variable(const char *name)
{
    return qgetenv(name);
}

bool exists(const QByteArray &path)
{
    return QFileInfo::exists(QString::fromLocal8Bit(path));
}

// The sound card, only where no sound server is set up: a server that is
// there but refuses (it restarts) is waited for at the next opening, never
// passed over for the card, which it would then find taken, or which leads
// back to it through ALSA's plug-in.
class CardWithoutServer final : public AudioOutput
{
public:
    bool ready(Clock::time_point deadline, const std::atomic<bool> &abort, QByteArray &why) override
    {
        if (OutputChooser::soundServerSetUp(variable, exists)) {
            why = "a sound server is set up: not the sound card";
            return false;
        }
        return m_card->ready(deadline, abort, why);
    }
    void wakeAll() override { m_card->wakeAll(); }
    std::shared_ptr<AudioPlayback> playback(const AudioFormat &format) override
    {
        return m_card->playback(format);
    }

private:
    std::shared_ptr<AlsaOutput> m_card = std::make_shared<AlsaOutput>();
};

// One of PULSE_SERVER's entries ("{machine}unix:/path", "unix:/path", "/path",
// "tcp:host:port", "host"): a socket only where it is, any other address a
// server set up elsewhere.
bool pulseEntryThere(QByteArray entry, const OutputChooser::Exists &exists)
{
    if (entry.startsWith('{'))
        entry = entry.mid(entry.indexOf('}') + 1);
    if (entry.startsWith("unix:"))
        entry = entry.mid(5);
    return entry.startsWith('/') ? exists(entry) : !entry.isEmpty();
}

} // namespace

bool OutputChooser::soundServerSetUp(const Variable &variable, const Exists &exists)
{
    const QByteArray runtime = variable("XDG_RUNTIME_DIR");
    const QByteArray pulse = variable("PULSE_SERVER").trimmed();
    if (!pulse.isEmpty()) {
        for (const QByteArray &entry : pulse.split(' ')) {
            if (pulseEntryThere(entry, exists))
                return true;
        }
    } else if ((!runtime.isEmpty() && exists(runtime + "/pulse/native"))
               || exists("/run/pulse/native")) {
        return true;
    }
    QByteArray pipewire = variable("PIPEWIRE_REMOTE");
    if (pipewire.isEmpty())
        pipewire = "pipewire-0";
    if (pipewire.startsWith('/'))
        return exists(pipewire);
    QByteArray directory = variable("PIPEWIRE_RUNTIME_DIR");
    if (directory.isEmpty())
        directory = runtime;
    return !directory.isEmpty() && exists(directory + '/' + pipewire);
}

OutputChooser::OutputChooser(std::vector<Factory> factories)
    : m_factories(std::move(factories)), m_outputs(m_factories.size())
{ }

// libpulse's is made at once, with the engine: a loop thread that cannot
// start is the engine's own failure (PlayerError), named as it starts. The
// others are made the first time they are tried, on a stream's thread.
std::shared_ptr<OutputChooser> OutputChooser::forThisMachine()
{
    std::shared_ptr<AudioOutput> pulse = std::make_shared<PulseConnection>();
    std::vector<Factory> factories{
        [pulse] { return pulse; },
        [] { return std::make_shared<PipeWireConnection>(); },
        [] { return std::make_shared<CardWithoutServer>(); },
    };
    return std::make_shared<OutputChooser>(std::move(factories));
}

// An output that cannot be made is one that does not answer.
std::shared_ptr<AudioOutput> OutputChooser::output(std::size_t index)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_outputs[index]) {
        try {
            m_outputs[index] = m_factories[index]();
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    return m_outputs[index];
}

std::shared_ptr<AudioOutput> OutputChooser::choose(Clock::time_point deadline,
                                                   const std::atomic<bool> &abort, QByteArray &why)
{
    QByteArray reasons;
    for (std::size_t i = 0; i < m_factories.size(); ++i) {
        std::shared_ptr<AudioOutput> candidate = output(i);
        QByteArray reason("could not be made");
        if (candidate && candidate->ready(deadline, abort, reason))
            return candidate;
        if (!reasons.isEmpty())
            reasons += "; ";
        reasons += reason;
        // Out of time: an output that is there and does not answer.
        if (abort || Clock::now() >= deadline)
            break;
    }
    why = reasons.isEmpty() ? QByteArray("no sound output") : reasons;
    return nullptr;
}

bool OutputChooser::ready(Clock::time_point deadline, const std::atomic<bool> &abort,
                          QByteArray &why)
{
    return choose(deadline, abort, why) != nullptr;
}

void OutputChooser::wakeAll()
{
    std::vector<std::shared_ptr<AudioOutput>> made;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        made = m_outputs;
    }
    for (const std::shared_ptr<AudioOutput> &output : made) {
        if (output)
            output->wakeAll();
    }
}

std::shared_ptr<AudioPlayback> OutputChooser::playback(const AudioFormat &format)
{
    return std::make_shared<ChosenPlayback>(shared_from_this(), format);
}
