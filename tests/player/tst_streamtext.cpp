// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamText.h"

#include <QTest>

// Titles as stations send them: raw bytes in UTF-8 or Windows-1252, now and
// then with stray control characters or markup.
class TestStreamText : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its table by name alone: decode() gets its rows from the slot with
    // the same name plus _data.
    void decode_data();
    void decode();
    void windows1252HighHalf();
    void longTitleKeptWhole();
};

void TestStreamText::decode_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("Artist - Song") << QStringLiteral("Artist - Song");
    QTest::newRow("empty") << QByteArray() << QString();
    // A hex escape takes in all the hex digits after it, so the next character must not be one: in
    // "\xA9ga" the g ends the escape.
    QTest::newRow("utf8 accents") << QByteArray("Zanmari Baré \xE2\x80\x93 S\xC3\xA9ga")
                                  << QStringLiteral("Zanmari Baré – Séga");
    QTest::newRow("utf8 euro and oe")
        << QByteArray("C\xC5\x93ur \xE2\x82\xAC") << QStringLiteral("Cœur €");
    // The same characters as French stations send them in Windows-1252.
    QTest::newRow("cp1252 apostrophe")
        << QByteArray("L\x92\xEEle de la R\xE9union") << QStringLiteral("L’île de la Réunion");
    // Bytes 0x80 to 0x9F are control codes in Latin-1, so these characters come out right only
    // through the Windows-1252 table.
    QTest::newRow("cp1252 dash oe euro")
        << QByteArray("C\x9Cur \x96 10 \x80") << QStringLiteral("Cœur – 10 €");
    QTest::newRow("cp1252 quotes ellipsis")
        << QByteArray("\x93Ti\x94 \x85") << QStringLiteral("“Ti” …");
    QTest::newRow("latin1 letters")
        << QByteArray("Caf\xE9 cr\xE8me \xE0 l'\xEEle") << QStringLiteral("Café crème à l'île");
    // One invalid byte is enough to read the whole title as Windows-1252.
    QTest::newRow("mixed is cp1252") << QByteArray("\xC3\xA9t\xE9") << QStringLiteral("Ã©té");
    // A lone 0x81 is invalid UTF-8, which leads to Windows-1252, where it has no character either:
    // one U+FFFD takes its place.
    QTest::newRow("undefined cp1252 byte") << QByteArray("a\x81z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("line breaks") << QByteArray("First\r\nSecond\nThird")
                                 << QStringLiteral("First Second Third");
    QTest::newRow("tabs and runs of blanks")
        << QByteArray("  a\t\tb   c  ") << QStringLiteral("a b c");
    // Only the control bytes go, and no blank replaces them. The printable rest of the escape
    // sequence, "[31m", stays.
    QTest::newRow("c0 controls") << QByteArray("a\x01\x02\x1B[31mb\x7F", 10)
                                 << QStringLiteral("a[31mb");
    // The length is needed: without it QByteArray would stop at the NUL and hold just "ab".
    QTest::newRow("nul inside") << QByteArray("ab\0cd", 5) << QStringLiteral("abcd");
    // U+0085 is a line break and becomes a blank, while U+009B at the end leaves nothing behind.
    QTest::newRow("utf8 c1 control") << QByteArray("a\xC2\x85z\xC2\x9B") << QStringLiteral("a z");
    QTest::newRow("unicode line separator")
        << QByteArray("a\xE2\x80\xA8z") << QStringLiteral("a z");
    QTest::newRow("bom") << QByteArray("\xEF\xBB\xBFTitre") << QStringLiteral("Titre");
    QTest::newRow("markup stays text") << QByteArray("<b>Live</b> &amp; <script>x</script>")
                                       << QStringLiteral("<b>Live</b> &amp; <script>x</script>");
    QTest::newRow("embedded quote") << QByteArray("It';s") << QStringLiteral("It';s");
}

void TestStreamText::decode()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, text);
    QCOMPARE(StreamText::decode(raw), text);
}

void TestStreamText::windows1252HighHalf()
{
    // Every byte from 0x80 up maps to one character, none to a control.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const QString text = StreamText::fromWindows1252(QByteArray(1, static_cast<char>(byte)));
        QCOMPARE(text.size(), 1);
        // U+FFFD passes here, being a symbol and not a control. A failure names the byte in
        // decimal, 129 for 0x81.
        QVERIFY2(text.at(0).category() != QChar::Other_Control, qPrintable(QString::number(byte)));
    }
    QCOMPARE(StreamText::fromWindows1252("\x80\x8C\x92\x96\x9C"), QStringLiteral("€Œ’–œ"));
}

void TestStreamText::longTitleKeptWhole()
{
    // One ICY block holds up to 4080 bytes.
    QByteArray raw;
    for (int i = 0; raw.size() < 4080; ++i)
        raw += "Ti\xC3\xA9 " + QByteArray::number(i) + ' ';
    // The cut must not split an é, or the whole title would be read as Windows-1252. Pieces 0 to
    // 464 take 70 + 720 + 3285 = 4075 bytes, and the last 5 are a complete "Tié ".
    raw.truncate(4080);
    const QString text = StreamText::decode(raw);
    QVERIFY(text.size() > 3000);
    QVERIFY(text.startsWith(QStringLiteral("Tié 0 Tié 1")));
    QVERIFY(!text.contains(u'\n'));
}

QTEST_APPLESS_MAIN(TestStreamText)
#include "tst_streamtext.moc"
