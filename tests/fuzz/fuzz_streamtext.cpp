// SPDX-License-Identifier: GPL-3.0-or-later
// A stream's title and announced name: raw bytes from the server, in UTF-8 or
// Windows-1252, made into one line of plain text.
#include "FuzzSupport.h"
#include "StreamText.h"

static bool isBlank(QChar c)
{
    return c == u' ';
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = fuzzBytes(data, size);
    const QString line = StreamText::decode(raw);

    // Never longer than what came: one UTF-16 unit per byte at most.
    FUZZ_CHECK(line.size() <= raw.size());
    // One line, no control characters, blanks single and inside.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line.at(i).unicode();
        FUZZ_CHECK(c >= 0x20);
        FUZZ_CHECK(c < 0x7F || c >= 0xA0);
        FUZZ_CHECK(c != 0xFEFF && c != 0x2028 && c != 0x2029 && c != 0x00A0);
        if (isBlank(line.at(i)))
            FUZZ_CHECK(i > 0 && i + 1 < line.size() && !isBlank(line.at(i + 1)));
    }

    const QString cp1252 = StreamText::fromWindows1252(raw);
    FUZZ_CHECK(cp1252.size() == raw.size());
    return 0;
}
