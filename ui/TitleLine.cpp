// SPDX-License-Identifier: GPL-3.0-or-later
#include "TitleLine.h"

QString titleLine(QString title)
{
    // Replaced one for one, so the length stays: "A\r\nB" becomes A, two spaces, B.
    for (QChar &c : title) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return title;
}
