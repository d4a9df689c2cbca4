// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Text that a stream sends about itself (the ICY StreamTitle, the station's
// announced name) arrives as raw bytes in no declared encoding. French
// stations send UTF-8 or Windows-1252; this turns either into one line of
// plain text. The result is still data from the network: show it as plain
// text, never as markup.
namespace StreamText {

// Valid UTF-8 is taken as UTF-8, anything else as Windows-1252. Control
// characters are dropped, line and tab breaks become blanks, runs of blanks
// collapse to one, and the ends are trimmed.
QString decode(const QByteArray &raw);

// Windows-1252 to Unicode; the five bytes the code page leaves undefined
// become U+FFFD.
QString fromWindows1252(const QByteArray &raw);

} // namespace StreamText
