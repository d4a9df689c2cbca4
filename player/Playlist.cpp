// SPDX-License-Identifier: GPL-3.0-or-later
#include "Playlist.h"

#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>

namespace Playlist {

// Splits at line feeds; the trim also takes the carriage return of a CRLF ending. Blank lines are
// dropped, so a caller sees only lines with at least one byte.
static QList<QByteArray> lines(const QByteArray &data)
{
    QList<QByteArray> result;
    for (QByteArray line : data.split('\n')) {
        line = line.trimmed();
        if (!line.isEmpty())
            result.append(line);
    }
    return result;
}

static QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).trimmed();
}

// The whole line must be scheme, "://" and text without white space, so a sentence that merely
// contains a link fails at its first space. Latin-1 gives each byte one character, so bytes in any
// encoding can be matched.
static bool looksLikeUrl(const QByteArray &line)
{
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://\\S+$"));
    return url.match(QString::fromLatin1(line)).hasMatch();
}

Format detect(const QByteArray &data, const QString &contentType)
{
    // Cuts parameters off: "Audio/X-MPEGURL; charset=utf-8" compares as "audio/x-mpegurl".
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    if (type == u"audio/x-scpls" || type == u"application/pls+xml")
        return Format::Pls;
    if (type == u"audio/x-mpegurl" || type == u"audio/mpegurl"
        || type == u"application/vnd.apple.mpegurl" || type == u"application/x-mpegurl")
        return Format::M3u;
    // These types settle nothing by themselves: when neither opening matches, control falls
    // through to the checks on the first bytes below.
    if (type == u"video/x-ms-asf" || type == u"video/x-ms-asx" || type == u"audio/x-ms-asx"
        || type == u"video/x-ms-wax" || type == u"audio/x-ms-wax") {
        // Windows Media servers label both the ASX text and the reference
        // form with the ASF type; a real ASF stream starts with a binary GUID.
        const QByteArray head = data.left(64).trimmed().toLower();
        if (head.startsWith("<asx"))
            return Format::Asx;
        if (head.startsWith("[reference]"))
            return Format::Pls;
    }

    QByteArray head = data.left(512).trimmed();
    // trimmed() does not take a UTF-8 byte-order mark, which would hide the opening tag from every
    // startsWith below. White space may follow the mark, hence the second trim.
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.mid(3).trimmed();
    const QByteArray lower = head.toLower();
    if (lower.startsWith("[playlist]") || lower.startsWith("[reference]"))
        return Format::Pls;
    // An XML declaration alone could open any XML document, so the asx tag must also appear within
    // the head.
    if (lower.startsWith("<asx") || (lower.startsWith("<?xml") && lower.contains("<asx")))
        return Format::Asx;
    if (lower.startsWith("#extm3u"))
        return Format::M3u;
    // A bare M3U is only a list of addresses: accept it when every line of the
    // head reads as one, so that a text page is not mistaken for a playlist.
    const QList<QByteArray> headLines = lines(head);
    // all_of is true for an empty list: without the first test an empty body would count as M3U.
    if (!headLines.isEmpty()
        && std::all_of(headLines.begin(), headLines.end(), [](const QByteArray &line) {
               return line.startsWith('#') || looksLikeUrl(line);
           }))
        return Format::M3u;
    return Format::None;
}

// The map sorts by number, so File2 written before File1 still comes out second. Gaps in the
// numbering do no harm, and of two lines with the same number the first non-empty one wins.
QStringList readPls(const QByteArray &data)
{
    QMap<int, QString> byNumber;
    for (const QByteArray &line : lines(data)) {
        const qsizetype equals = line.indexOf('=');
        // Skips lines without "=" (-1), such as section headers, and lines with nothing before it
        // (0).
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed().toLower();
        QByteArray number;
        if (key.startsWith("file"))
            number = key.mid(4);
        else if (key.startsWith("ref"))
            number = key.mid(3);
        else
            continue;
        bool ok = false;
        // Fails on an empty or non-numeric rest, so a bare "file" or a key like "reference1" (rest
        // "erence1") is left out.
        const int n = number.toInt(&ok);
        // Cut at the first "=" only, so an address keeps those in its query.
        const QString value = text(line.mid(equals + 1));
        if (ok && !value.isEmpty() && !byNumber.contains(n))
            byNumber.insert(n, value);
    }
    return byNumber.values();
}

QStringList readM3u(const QByteArray &data)
{
    // File order, duplicates included. Entries may be relative; streams() resolves them.
    QStringList entries;
    for (const QByteArray &line : lines(data)) {
        if (line.startsWith('#'))
            continue;
        QByteArray entry = line;
        if (entry.startsWith("\xEF\xBB\xBF"))
            entry = entry.mid(3);
        // A line of only a byte-order mark is no entry: an empty entry would
        // resolve to the playlist's own address and open it again.
        const QString value = text(entry);
        if (!value.isEmpty())
            entries.append(value);
    }
    return entries;
}

QStringList readAsx(const QByteArray &data)
{
    QStringList entries;
    QXmlStreamReader xml(data);
    // Entry elements now open: a ref outside of them is ignored.
    int entryDepth = 0;
    // atEnd() also turns true on a parse error, which ends the loop with the entries read so far.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = xml.name().toString().toLower();
            if (name == u"entry") {
                ++entryDepth;
            } else if (name == u"ref" && entryDepth > 0) {
                const QXmlStreamAttributes attributes = xml.attributes();
                for (const QXmlStreamAttribute &attribute : attributes) {
                    if (attribute.name().compare(QLatin1String("href"), Qt::CaseInsensitive) == 0) {
                        const QString href = attribute.value().toString().trimmed();
                        if (!href.isEmpty())
                            entries.append(href);
                        // XML allows HREF and href on one element, as their case differs; only the
                        // first counts, even when blank.
                        break;
                    }
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name().compare(QLatin1String("entry"), Qt::CaseInsensitive) == 0
                && entryDepth > 0)
                --entryDepth;
        }
    }
    return entries;
}

// An unrecognised format gives an empty list, the same as a playlist without entries.
QStringList read(const QByteArray &data, const QString &contentType)
{
    switch (detect(data, contentType)) {
    case Format::Pls:
        return readPls(data);
    case Format::M3u:
        return readM3u(data);
    case Format::Asx:
        return readAsx(data);
    case Format::None:
        break;
    }
    return {};
}

bool isNetworkStream(const QUrl &url)
{
    static const QStringList schemes = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mms"),
        QStringLiteral("mmsh"), QStringLiteral("mmst"),
    };
    // A relative address has no scheme or host and fails here, so resolve it first.
    return url.isValid() && !url.host().isEmpty() && schemes.contains(url.scheme().toLower());
}

QList<QUrl> streams(const QStringList &entries, const QUrl &base)
{
    QList<QUrl> result;
    for (const QString &entry : entries) {
        // A relative "live.mp3" in a list at /radio/list.m3u becomes /radio/live.mp3 on the same
        // host. An entry with a scheme of its own, such as file:, keeps it, so the check must
        // follow the resolving.
        const QUrl url = base.resolved(QUrl(entry, QUrl::TolerantMode));
        if (isNetworkStream(url))
            result.append(url);
    }
    return result;
}

} // namespace Playlist
