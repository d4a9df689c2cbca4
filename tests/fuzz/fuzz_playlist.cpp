// SPDX-License-Identifier: GPL-3.0-or-later
// A playlist a station answers with: the whole path from the bytes and the
// content type to the streams the player would open. The input's first line
// is the content type, the rest the body; the same target is built once per
// reader (PLAYLIST_FORMAT) so that each gets its own corpus and time.
#include "FuzzSupport.h"
#include "Playlist.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    QStringList entries;
#if PLAYLIST_FORMAT == 1
    entries = Playlist::readPls(input);
#elif PLAYLIST_FORMAT == 2
    entries = Playlist::readM3u(input);
#elif PLAYLIST_FORMAT == 3
    entries = Playlist::readAsx(input);
#else
    const qsizetype newline = input.indexOf('\n');
    const QString type = QString::fromLatin1(newline < 0 ? QByteArray() : input.left(newline));
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    const Playlist::Format format = Playlist::detect(body, type);
    entries = Playlist::read(body, type);
    FUZZ_CHECK(format != Playlist::Format::None || entries.isEmpty());
#endif
    for (const QString &entry : entries)
        FUZZ_CHECK(!entry.isEmpty());

    // Whatever the playlist says, only network streams come out.
    const QUrl base(QStringLiteral("http://radio.example:8000/listen/station.pls"));
    const QList<QUrl> streams = Playlist::streams(entries, base);
    FUZZ_CHECK(streams.size() <= entries.size());
    for (const QUrl &url : streams) {
        FUZZ_CHECK(Playlist::isNetworkStream(url));
        FUZZ_CHECK(!url.isLocalFile());
        FUZZ_CHECK(!url.host().isEmpty());
    }
    return 0;
}
