// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FailureCause.h"

#include <QString>

// Every text the player's status shows, in one place. Only playing() contains
// "Lecture"; it starts with the nine characters "Lecture: " so that the rest
// reads on its own.
namespace StatusText {

QString ready();
QString stopped();
QString connecting(const QString &host);
QString connectingOverTcp(const QString &host);
QString buffering(int percent); // percent < 0: not known yet
// The same, once the data has come slower than the stream plays.
QString slowLink(int percent);
// name: the station's announced name, else its host; codec and kbps may be
// empty or 0.
QString playing(const QString &name, const QString &codec, int kbps);
// Another attempt at a station that never played, while and before it runs.
QString retrying(const QString &host, int attempt);
QString waiting(const FailureCause &cause, const QString &host, int delayMs);
// A stream that played ended, why is not known yet.
QString interrupted();
// Another attempt at a stream that played and was lost.
QString reconnecting(const FailureCause &cause, const QString &host, int attempt);
QString reconnectingIn(const FailureCause &cause, const QString &host, int attempt, int delayMs);
// The sound output could not be opened: the stream is opened again with it.
QString outputRetrying();
QString outputWaiting(int delayMs);
QString failed(const FailureCause &cause, const QString &host);
// The engine stopped answering (its sound server hangs): a new one opens the
// station, or, while the old one is still stuck, waits to.
QString engineRestarting();
QString engineWaiting(int delayMs);
// Paused by the user, from the desktop's controls (the window has none).
QString paused();

} // namespace StatusText
