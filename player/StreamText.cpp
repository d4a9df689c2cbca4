// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamText.h"

#include <QStringDecoder>

namespace StreamText {

QString fromWindows1252(const QByteArray &raw)
{
    // Bytes 0x80 to 0x9F are where Windows-1252 differs from Latin-1, and
    // where French stations put ’ – œ and €.
    static const char16_t high[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, // 88
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, // 98
    };
    QString text;
    text.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xA0)
            text.append(QChar(high[byte - 0x80]));
        else
            text.append(QChar(static_cast<char16_t>(byte)));
    }
    return text;
}

static QString toUnicode(const QByteArray &raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(raw);
    if (!utf8.hasError())
        return text;
    return fromWindows1252(raw);
}

static bool isBreak(char16_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x2028
        || c == 0x2029 || c == 0x85;
}

QString decode(const QByteArray &raw)
{
    const QString text = toUnicode(raw);
    QString line;
    line.reserve(text.size());
    bool pendingBlank = false;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isBreak(c) || c == u' ' || c == 0x00A0) {
            pendingBlank = !line.isEmpty();
            continue;
        }
        // C0, DEL and C1 controls, and the byte-order mark some servers
        // leave in front of the title.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFEFF)
            continue;
        if (pendingBlank) {
            line.append(u' ');
            pendingBlank = false;
        }
        line.append(ch);
    }
    return line;
}

} // namespace StreamText
