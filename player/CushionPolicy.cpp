// SPDX-License-Identifier: GPL-3.0-or-later
#include "CushionPolicy.h"

#include <algorithm>

CushionPolicy::CushionPolicy(const CushionTiming &timing) : m_timing(timing)
{
    m_timing.calm = std::max(1, m_timing.calm);
}

// A stream opened again on a link that lags (a server drops such a
// listener now and then) starts on the refill's cushion one step down:
// starting on less only brings the next underrun closer, and on the whole
// refill the connection's own time made the gap longer than any refill's.
int CushionPolicy::opened(qint64 nowMs)
{
    m_wait = Wait::Start;
    m_firstAt = -1;
    m_cushion = m_timing.startCushion;
    if (behind(nowMs)) {
        const int step = std::max(0, stepAt(nowMs) - 1);
        m_cushion = std::max(m_cushion, m_timing.refillCushion.at(size_t(step)));
    }
    return m_cushion;
}

// The step an underrun at nowMs would start from: fallen back once for each
// calm stretch since the last one.
int CushionPolicy::stepAt(qint64 nowMs) const
{
    if (m_lastDry < 0)
        return 0;
    const qint64 calms = std::max<qint64>(0, nowMs - m_lastDry) / m_timing.calm;
    return int(std::max<qint64>(0, m_step - calms));
}

int CushionPolicy::ranDry(qint64 nowMs)
{
    const int last = int(m_timing.refillCushion.size()) - 1;
    if (m_lastDry >= 0 && nowMs - m_lastDry < m_timing.calm)
        m_step = std::min(m_step + 1, last);
    else
        m_step = stepAt(nowMs);
    m_lastDry = nowMs;
    m_wait = Wait::Refill;
    m_cushion = m_timing.refillCushion.at(size_t(m_step));
    m_slowSoFar = true;
    m_judged = false;
    return m_cushion;
}

// A stall brings nothing for seconds, then all it held back at once: only a
// refill that came slower than the stream from its first report to its last
// names the link.
void CushionPolicy::judge(double arrival, double rate)
{
    if (m_wait != Wait::Refill)
        return;
    if (rate <= 0) {
        m_slowSoFar = false;
        return;
    }
    m_judged = true;
    m_slowSoFar = m_slowSoFar && arrival < rate;
}

// The stream's rate may be unknown until its first packets are decoded,
// which waits for the cushion: then the kept amount's own pace tells.
bool CushionPolicy::burst(const Report &report)
{
    if (m_firstAt < 0) {
        m_firstAt = report.nowMs;
        m_firstKept = report.keptMs;
    }
    if (report.keptMs < m_timing.burst)
        return false;
    if (report.keptMs > report.sinceOpenMs)
        return true;
    if (report.rate > 0 && report.arrival >= 2 * report.rate)
        return true;
    const qint64 span = report.nowMs - m_firstAt;
    return span >= 50 && report.keptMs - m_firstKept >= 2 * span;
}

int CushionPolicy::waiting(const Report &report)
{
    judge(report.arrival, report.rate);
    // Lowered to what is kept, not to nothing: 0 would be no cushion at
    // all, and an engine with none never holds its sound again after it ran
    // dry.
    if (m_wait == Wait::Start && burst(report))
        m_cushion = int(std::min<qint64>(report.keptMs, m_cushion));
    if (m_cushion <= 0)
        return 100;
    return int(std::clamp<qint64>(report.keptMs * 100 / m_cushion, 0, 100));
}

void CushionPolicy::refilled(double arrival, double rate)
{
    judge(arrival, rate);
    if (m_wait == Wait::Refill)
        m_slow = m_slowSoFar && m_judged;
    m_wait = Wait::None;
}

bool CushionPolicy::behind(qint64 nowMs) const
{
    const bool slowNow = m_wait == Wait::Refill && m_judged && m_slowSoFar;
    return m_slow || slowNow || stepAt(nowMs) > 0;
}
