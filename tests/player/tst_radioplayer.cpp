// SPDX-License-Identifier: GPL-3.0-or-later
#include "FfmpegEngine.h"
#include "RadioPlayer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

std::unique_ptr<AudioEngine> realEngine(std::function<void()> wakeup)
{
    return std::make_unique<FfmpegEngine>(std::move(wakeup));
}

} // namespace

// What the player promises before any stream plays, on the program's own
// engine; needs no server.
class TestRadioPlayer : public QObject
{
    Q_OBJECT

private slots:
    void stopKeepsAddress();
    void startsReady();
    void refusesAddresses_data();
    void refusesAddresses();
    void volumeIsBounded_data();
    void volumeIsBounded();
};

void TestRadioPlayer::startsReady()
{
    RadioPlayer player(nullptr, realEngine);
    QCOMPARE(player.status(), QStringLiteral("Prêt"));
    QCOMPARE(player.playState(), MediaPlayer::Stopped);
    QVERIFY(player.currentMedia() == nullptr);
    QCOMPARE(player.URL(), QString());
    // A new player is never at full loudness.
    QCOMPARE(player.settings()->volume(), 50);
}

void TestRadioPlayer::refusesAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << QString();
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("bare path") << QStringLiteral("/etc/passwd");
    QTest::newRow("other protocol") << QStringLiteral("ftp://radio.example/live");
    QTest::newRow("engine protocol") << QStringLiteral("av://lavfi:sine");
    QTest::newRow("no host") << QStringLiteral("http:///live");
    QTest::newRow("not a url") << QStringLiteral("Radio Zot");
}

void TestRadioPlayer::refusesAddresses()
{
    QFETCH(QString, url);
    RadioPlayer player(nullptr, realEngine);
    QSignalSpy changes(&player, &MediaPlayer::PlayStateChange);
    try {
        player.setURL(url);
        QFAIL("accepted");
    } catch (const PlayerError &error) {
        QVERIFY(error.message().startsWith(QStringLiteral("Adresse de station invalide")));
        QCOMPARE(QString::fromUtf8(error.what()), error.message());
    }
    QCOMPARE(player.playState(), MediaPlayer::Stopped);
    QCOMPARE(changes.count(), 0);
}

void TestRadioPlayer::volumeIsBounded_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("kept");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("73") << 73 << 73;
    QTest::newRow("100") << 100 << 100;
    QTest::newRow("below") << -5 << 0;
    QTest::newRow("above") << 250 << 100;
}

void TestRadioPlayer::volumeIsBounded()
{
    QFETCH(int, asked);
    QFETCH(int, kept);
    RadioPlayer player(nullptr, realEngine);
    player.settings()->setVolume(asked);
    QCOMPARE(player.settings()->volume(), kept);
}

void TestRadioPlayer::stopKeepsAddress()
{
    // A port that was free a moment ago: the attempt fails at once, which is
    // enough to see the player keep what it was given.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    RadioPlayer player(nullptr, realEngine);
    QSignalSpy changes(&player, &MediaPlayer::PlayStateChange);
    const QString url = QStringLiteral("http://127.0.0.1:%1/live").arg(port);
    player.setURL(url);
    QCOMPARE(player.playState(), MediaPlayer::Connecting);
    QCOMPARE(player.status(), QStringLiteral("Connexion à 127.0.0.1…"));
    QCOMPARE(changes.count(), 1);
    QVERIFY(player.currentMedia() != nullptr);
    QCOMPARE(player.currentMedia()->getItemInfo(QStringLiteral("Title")), QString());
    // Nothing listens there: a cause that may pass, so the player waits to
    // try again.
    // qWaitFor, not QTRY_*: Qt 6.8's narrow their timeout to int in our code.
    (void)QTest::qWaitFor([&] { return player.playState() == MediaPlayer::Reconnecting; }, 10000);
    QCOMPARE(player.playState(), MediaPlayer::Reconnecting);
    QCOMPARE(player.status(),
             QStringLiteral("Station injoignable : connexion refusée — nouvel essai dans 1 s"));
    const qsizetype before = changes.count();
    player.stop();
    QCOMPARE(player.status(), QStringLiteral("Arrêté"));
    QCOMPARE(player.URL(), url);
    QCOMPARE(changes.count(), before + 1);
}

QTEST_GUILESS_MAIN(TestRadioPlayer)
#include "tst_radioplayer.moc"
