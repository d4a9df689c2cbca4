// SPDX-License-Identifier: GPL-3.0-or-later
#include "IcyMetadata.h"

namespace {

// A header's name is plain ASCII with no blank inside; anything else is no
// header of ours.
bool isName(const QByteArray &name)
{
    for (const char c : name) {
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

} // namespace

namespace IcyMetadata {

QVariantMap headers(const QByteArray &lines)
{
    QVariantMap map;
    for (const QByteArray &line : lines.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (!name.startsWith("icy-") || !isName(name))
            continue;
        map.insert(QString::fromLatin1(name), line.mid(colon + 1).trimmed());
    }
    return map;
}

QByteArray streamTitle(const QByteArray &block)
{
    // A literal, not a static QByteArray: a stream's thread may still read
    // a title while the program exits and its statics are destroyed.
    constexpr char key[] = "StreamTitle='";
    const qsizetype start = block.indexOf(key);
    if (start < 0)
        return {};
    const qsizetype from = start + qsizetype(sizeof key) - 1;
    // A title may hold "'" itself: it ends at the quote that ends the field,
    // the one before the next field or the end of the block.
    qsizetype end = block.indexOf("';", from);
    if (end < 0) {
        end = block.lastIndexOf('\'');
        if (end < from)
            end = block.size();
    }
    QByteArray title = block.mid(from, end - from);
    // Blocks are padded with zero bytes up to their length.
    const qsizetype nul = title.indexOf('\0');
    if (nul >= 0)
        title.truncate(nul);
    return title;
}

} // namespace IcyMetadata
