// SPDX-License-Identifier: GPL-3.0-or-later
#include "EngineKeeper.h"

#include "AudioEngine.h"

#include <algorithm>

EngineKeeper::Choice EngineKeeper::choose(bool answering, bool abandonedEnding)
{
    // Rather than pile up engines on a sound server that does not answer,
    // a stuck engine is waited for while the one before it is still ending.
    if (!answering)
        return abandonedEnding ? Choice::Wait : Choice::Replace;
    return Choice::Keep;
}

EngineKeeper::EngineKeeper(Factory factory, QObject *parent)
    : QObject(parent), m_factory(std::move(factory))
{
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, &EngineKeeper::hung);
    make();
}

EngineKeeper::~EngineKeeper()
{
    m_engine.reset();
    m_abandoned.reset();
}

void EngineKeeper::setDeadlines(const EngineDeadlines &deadlines)
{
    m_deadlines = deadlines;
}

QString EngineKeeper::startFailure(int timeoutMs)
{
    return m_engine->startFailure(timeoutMs);
}

void EngineKeeper::make()
{
    // The engine calls this from its own threads: only post the drain to
    // ours, once until that drain has run.
    m_engine = m_factory([this] {
        if (!m_wakeupPosted.exchange(true))
            QMetaObject::invokeMethod(this, &EngineKeeper::wake, Qt::QueuedConnection);
    });
    m_given = 0;
    m_done = 0;
    m_awaitedAttempt = 0;
    m_awaitAudioTime = false;
    if (m_health == Health::Stuck)
        m_health = Health::Answering;
}

// The stuck engine is left to end on its thread whenever its sound server
// lets it; the new one gets the volume and the cushion first, so the
// station it opens next starts at that volume, on that cushion.
void EngineKeeper::replace()
{
    m_abandoned = std::move(m_engine);
    m_abandoned->shutDown();
    make();
    if (m_volume >= 0)
        setVolume(m_volume);
    if (m_cushion >= 0)
        setCushion(m_cushion);
}

void EngineKeeper::give()
{
    if (m_given == m_done)
        m_commandClock.start();
    ++m_given;
}

void EngineKeeper::load(const QString &url, int attempt)
{
    m_awaitedAttempt = attempt;
    m_startClock.start();
    give();
    m_engine->load(url, attempt);
}

void EngineKeeper::stop()
{
    give();
    m_engine->stop();
}

void EngineKeeper::setVolume(int volume)
{
    m_volume = volume;
    give();
    m_engine->setVolume(volume);
}

void EngineKeeper::setStreamName(const QString &name)
{
    give();
    m_engine->setStreamName(name);
}

void EngineKeeper::requestAudioTime()
{
    if (!m_awaitAudioTime)
        m_audioClock.start();
    m_awaitAudioTime = true;
    give();
    m_engine->requestAudioTime();
}

void EngineKeeper::setPaused(bool paused)
{
    give();
    m_engine->setPaused(paused);
}

void EngineKeeper::setCushion(int milliseconds)
{
    m_cushion = milliseconds;
    give();
    m_engine->setCushion(milliseconds);
}

void EngineKeeper::attemptClosed()
{
    m_awaitedAttempt = 0;
    m_awaitAudioTime = false;
}

bool EngineKeeper::readyForLoad()
{
    switch (choose(m_health != Health::Stuck, m_abandoned != nullptr)) {
    case Choice::Wait:
        return false;
    case Choice::Replace:
        replace();
        break;
    case Choice::Keep:
        break;
    }
    return true;
}

void EngineKeeper::playing()
{
    forgetRestart();
    // Sound flows on the new engine while the one it replaced is still
    // stuck: that one waits on a server that has gone and is let go, a
    // sleeping thread rather than a sound. Until then a stall leaves the
    // player waiting on the two, never making a third beside them.
    m_abandoned.reset();
}

void EngineKeeper::forgetRestart()
{
    if (m_health == Health::Restarting)
        m_health = Health::Answering;
}

EngineKeeper::Health EngineKeeper::health() const
{
    return m_broken.isEmpty() ? m_health : Health::Broken;
}

// The engine is expected to answer: every command, the start of a stream it
// was given, every audio clock asked for. It answers in milliseconds unless
// its core waits on something that may never come.
void EngineKeeper::watch()
{
    qint64 left = -1;
    const auto waited = [&left](bool awaited, const QElapsedTimer &clock, int deadline) {
        if (awaited && clock.isValid()) {
            const qint64 more = std::max<qint64>(0, deadline - clock.elapsed());
            left = left < 0 ? more : std::min(left, more);
        }
    };
    waited(m_given > m_done, m_commandClock, m_deadlines.engineAnswer);
    waited(m_awaitedAttempt != 0, m_startClock, m_deadlines.engineAnswer);
    waited(m_awaitAudioTime, m_audioClock, m_deadlines.audioAnswer);
    if (m_health == Health::Stuck || left < 0)
        m_answerTimer.stop();
    else
        m_answerTimer.start(int(left));
}

void EngineKeeper::hung()
{
    if (choose(false, m_abandoned != nullptr) == Choice::Replace) {
        replace();
        m_health = Health::Restarting;
        emit replaced();
        return;
    }
    m_health = Health::Stuck;
    emit stuck();
}

void EngineKeeper::abandonedClosed()
{
    m_abandoned.reset();
    // The engine now in use is stuck as well: replaced at once.
    if (m_health != Health::Stuck)
        return;
    replace();
    m_health = Health::Restarting;
    emit replaced();
}

void EngineKeeper::done(quint64 count)
{
    if (count <= m_done)
        return;
    m_done = count;
    // The engine moves: the commands left are counted from now.
    m_commandClock.start();
    if (m_health != Health::Stuck || m_given > m_done)
        return;
    // Its sound server answered again: the station now, not after the wait.
    m_health = Health::Answering;
    emit answeredAgain();
}

void EngineKeeper::wake()
{
    m_wakeupPosted = false;
    emit eventsWaiting();
}

bool EngineKeeper::next(EngineEvent &event)
{
    // All an abandoned engine has left to say is that it is gone.
    while (m_abandoned && m_abandoned->next(event)) {
        if (event.kind == EngineEvent::Closed)
            abandonedClosed();
    }
    while (m_engine->next(event)) {
        switch (event.kind) {
        case EngineEvent::Done:
            done(event.done);
            continue;
        case EngineEvent::Ready:
        case EngineEvent::Closed:
            continue;
        case EngineEvent::Broken:
            m_broken = event.text;
            break;
        case EngineEvent::StartFile:
        case EngineEvent::Refused:
            if (event.attempt != 0 && event.attempt == m_awaitedAttempt)
                m_awaitedAttempt = 0;
            break;
        case EngineEvent::Property:
            if (event.property == "audio-pts")
                m_awaitAudioTime = false;
            break;
        default:
            break;
        }
        return true;
    }
    return false;
}
