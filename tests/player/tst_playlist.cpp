// SPDX-License-Identifier: GPL-3.0-or-later
#include "Playlist.h"

#include <QTest>

// Checks the two steps that turn a downloaded playlist into addresses to play. Playlist::read
// finds the entries in the bytes, helped by the content type, and returns them as written;
// Playlist::streams resolves such entries against the playlist's own address and drops those it
// refuses. Each step has a table of rows and a test that QtTest runs once per row. The two are
// tested apart, so a path that read passes on is no error there.
static QStringList urls(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

class TestPlaylist : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a test with its table by name: read_data() runs first and read() once per row.
    // Renaming one slot without the other breaks the pair.
    void read_data();
    void read();
    void streams_data();
    void streams();
};

void TestPlaylist::read_data()
{
    // Each row streams its values in the order of these columns, and read() fetches them by the
    // same names and types.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QStringList>("entries");

    // No content type here: the header alone identifies the format. The count, title and version
    // lines yield no entry.
    QTest::newRow("pls") << QByteArray("[playlist]\nNumberOfEntries=2\nFile1=http://a/1\n"
                                       "Title1=One\nFile2=http://b/2\nVersion=2\n")
                         << QString() << urls({"http://a/1", "http://b/2"});
    // The number in the key sets the order, not the position: file2 comes first in the bytes but
    // second in the result. The spaces around "=" and at the line's end are dropped.
    QTest::newRow("pls crlf, out of order, any case")
        << QByteArray("[Playlist]\r\nfile2=http://b/2\r\nFILE1 = http://a/1 \r\n")
        << QStringLiteral("audio/x-scpls") << urls({"http://a/1", "http://b/2"});
    // Without a header the type decides, and its charset parameter must not spoil the match.
    QTest::newRow("pls without header by type")
        << QByteArray("File1=http://a/1\n") << QStringLiteral("audio/x-scpls; charset=utf-8")
        << urls({"http://a/1"});
    // The value runs from the first "=" to the line's end, so the second one in "?MSWMExt=.asf"
    // stays in the address.
    QTest::newRow("windows media reference")
        << QByteArray("[Reference]\r\nRef1=http://wm/x?MSWMExt=.asf\r\nRef2=mms://wm/x\r\n")
        << QStringLiteral("video/x-ms-asf") << urls({"http://wm/x?MSWMExt=.asf", "mms://wm/x"});
    QTest::newRow("extended m3u") << QByteArray("#EXTM3U\n#EXTINF:-1,Radio\nhttp://a/live\n\n")
                                  << QString() << urls({"http://a/live"});
    // Neither type nor header: lines that are addresses are enough.
    QTest::newRow("bare m3u by content") << QByteArray("http://a/1\r\nhttp://b/2\r\n") << QString()
                                         << urls({"http://a/1", "http://b/2"});
    // With the type given, a line that is no address is still an entry. Refusing or resolving it
    // is left to streams().
    QTest::newRow("m3u by type with a path")
        << QByteArray("/etc/passwd\n") << QStringLiteral("audio/x-mpegurl")
        << urls({"/etc/passwd"});
    // Both references of one entry are listed, in document order.
    QTest::newRow("asx") << QByteArray("<asx version=\"3.0\"><title>R</title>"
                                       "<entry><ref href=\"mms://a/live\"/>"
                                       "<ref href=\"http://a/live\"/></entry></asx>")
                         << QString() << urls({"mms://a/live", "http://a/live"});
    QTest::newRow("asx upper case, after xml declaration")
        << QByteArray("<?xml version=\"1.0\"?>\n<ASX VERSION=\"3.0\">\n<ENTRY>"
                      "<REF HREF=\"mms://a/x\" /></ENTRY>\n</ASX>")
        << QStringLiteral("video/x-ms-asf") << urls({"mms://a/x"});
    QTest::newRow("asx ref outside an entry is ignored")
        << QByteArray("<asx><ref href=\"http://no/\"/><entry><ref href=\"http://yes/\"/></entry>"
                      "</asx>")
        << QString() << urls({"http://yes/"});
    // The bare "&" and the unclosed tag stop the XML parsing; entries read before that point are
    // kept.
    QTest::newRow("asx broken after first entry") << QByteArray(
        "<asx><entry><ref href=\"http://a/1\"/></entry><entry><ref href=\"http://b & c\"")
                                                  << QString() << urls({"http://a/1"});
    QTest::newRow("html page is no playlist")
        << QByteArray("<html><body><a href=\"http://a/\">x</a></body></html>")
        << QStringLiteral("text/html") << QStringList();
    // The length is given because the data holds zero bytes: without it QByteArray would stop at
    // the first one and test 4 bytes instead of 14.
    QTest::newRow("mp3 bytes are no playlist")
        << QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00\xFF\xFB\x90\x64", 14)
        << QStringLiteral("audio/mpeg") << QStringList();
    // The same type as the two Windows Media playlists above: the content must bear the type out.
    QTest::newRow("asf stream under asf type is no playlist")
        << QByteArray("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8) << QStringLiteral("video/x-ms-asf")
        << QStringList();
    QTest::newRow("text is no m3u") << QByteArray("Hello\nWorld\n") << QString() << QStringList();
    QTest::newRow("empty") << QByteArray() << QString() << QStringList();
}

void TestPlaylist::read()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, contentType);
    QFETCH(QStringList, entries);
    QCOMPARE(Playlist::read(data, contentType), entries);
}

void TestPlaylist::streams_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("streams");

    QTest::newRow("network schemes kept")
        << urls({"http://a/1", "https://a/2", "mms://a/3", "mmsh://a/4", "mmst://a/5"})
        << urls({"http://a/1", "https://a/2", "mms://a/3", "mmsh://a/4", "mmst://a/5"});
    // One entry survives: "/etc/passwd" is a relative reference, so it becomes a path on the
    // playlist's host and never a local file. The address without a host is dropped although its
    // scheme is http.
    QTest::newRow("local and other protocols refused")
        << urls({"file:///etc/passwd", "/etc/passwd", "smb://h/x", "data:,x", "rtmp://h/x",
                 "av://lavfi:sine", "lavf://x", "http:///nohost", "ytdl://x"})
        << urls({"http://radio.example/etc/passwd"});
    QTest::newRow("relative resolved against the playlist")
        << urls({"live.mp3", "../b"})
        << urls({"http://radio.example/list/live.mp3", "http://radio.example/b"});
}

void TestPlaylist::streams()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, streams);
    // Compared as strings, so that a failure prints readable addresses; order and count matter
    // too.
    QStringList got;
    for (const QUrl &url :
         Playlist::streams(entries, QUrl(QStringLiteral("http://radio.example/list/x.pls"))))
        got.append(url.toString());
    QCOMPARE(got, streams);
}

QTEST_APPLESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
