// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A stream's title as it may be shown: the stream's own text, outside input,
// on one line of plain characters. Control characters (line breaks among
// them) and the Unicode line and paragraph separators each become a space:
// they would split the window's title line, break a desktop panel's one-line
// layout, and a NUL cannot travel in a D-Bus string.
QString titleLine(QString title);
