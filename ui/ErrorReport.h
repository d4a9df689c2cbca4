// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MediaPlayer.h"

#include <QString>
#include <exception>
#include <new>

// The application's one way of telling the user that something failed: a
// modal box with an error icon and the application's name as its caption.
namespace ErrorReport {

// The text the box shows: the message, with a full stop added when its last
// character sorts after "." (so "Erreur" gains one, "Erreur !" does not).
QString text(const QString &message);

// Shows the box and returns once the user has closed it. While one box is
// open, further reports are dropped: an error that repeats on every timer
// tick must not pile up boxes the user has to close one by one.
void show(const QString &message);

// True while a box is open.
bool isOpen();

} // namespace ErrorReport

// Runs one event handler's body. Exceptions must never unwind through Qt's
// event dispatch, so whatever the body throws ends here, in the report.
template<typename Body> void runHandler(Body &&body) noexcept
{
    try {
        body();
    } catch (const PlayerError &error) {
        ErrorReport::show(error.message());
    } catch (const std::bad_alloc &) {
        ErrorReport::show(QStringLiteral("Mémoire insuffisante"));
    } catch (const std::exception &error) {
        // Not ours, so not French: at least the report's own words are.
        ErrorReport::show(QStringLiteral("Erreur inattendue : ") + QString::fromUtf8(error.what()));
    } catch (...) {
        ErrorReport::show(QStringLiteral("Erreur inattendue"));
    }
}
