// SPDX-License-Identifier: GPL-3.0-or-later
#include "CushionPolicy.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The cushion's rules, fed as the player feeds them: no engine, no timers,
// the time given in each step.
class TestCushionPolicy : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
};

void TestCushionPolicy::rules_data()
{
    // Steps separated by ';': "open [S]" (a stream opens, S seconds in), "dry S" (the sound
    // ran dry S seconds in), "kept MS ARRIVAL RATE [AT]" (a report while it
    // waits, AT ms after the stream was asked for, 100 s unless told),
    // "refilled ARRIVAL RATE" (the report that ends the wait), "cushion"
    // (the one the engine has now).
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("answers"); // each open's and dry's cushion, each kept's percent
    QTest::addColumn<bool>("slow"); // the link named too slow at the end
    QTest::addColumn<int>("behindAt"); // seconds: the time behind() is asked at
    QTest::addColumn<bool>("behind");

    // 0.9 and 1.13 times a 128 kbit/s stream's 16000 bytes a second.
    const QString slowRefill
        = u"kept 300 14400 16000; kept 700 14400 16000; refilled 14400 16000"_s;
    const QString fastRefill = u"kept 300 18080 16000; refilled 18080 16000"_s;

    QTest::newRow("a stream starts on one second") << u"open"_s << u"1000"_s << false << 0 << false;
    // A burst starts the sound at once; anything less waits for the second.
    QTest::newRow("a burst on a good link: at once")
        << u"open; kept 500 800000 16000; cushion"_s << u"1000 100 500"_s << false << 0 << false;
    QTest::newRow("a first packet is no burst")
        << u"open; kept 30 800000 16000; cushion"_s << u"1000 3 1000"_s << false << 0 << false;
    QTest::newRow("as fast as it plays: no burst")
        << u"open; kept 300 16000 16000; cushion"_s << u"1000 30 1000"_s << false << 0 << false;
    QTest::newRow("a burst over a slow link waits")
        << u"open; kept 600 18080 16000; cushion"_s << u"1000 60 1000"_s << false << 0 << false;
    QTest::newRow("ahead of the clock since the request: at once")
        << u"open; kept 460 0 0 388; cushion"_s << u"1000 100 460"_s << false << 0 << false;
    QTest::newRow("one MMS packet, at once: waits")
        << u"open; kept 230 14860 16000 40; cushion"_s << u"1000 23 1000"_s << false << 0 << false;
    QTest::newRow("two MMS packets, at once: at once")
        << u"open; kept 460 29720 16000 40; cushion"_s << u"1000 100 460"_s << false << 0 << false;
    QTest::newRow("as it plays, behind the request's clock: waits")
        << u"open; kept 250 0 0 300; cushion"_s << u"1000 25 1000"_s << false << 0 << false;
    QTest::newRow("the stream's rate unknown, one report: waits")
        << u"open; kept 500 800000 0; cushion"_s << u"1000 50 1000"_s << false << 0 << false;
    // The kept amount's pace between reports tells a burst by itself.
    QTest::newRow("the rate unknown, kept growing fast: at once")
        << u"open; kept 0 0 0 300; kept 620 0 0 550; cushion"_s << u"1000 0 100 620"_s << false << 0
        << false;
    QTest::newRow("the rate unknown, kept growing as it plays: waits")
        << u"open; kept 0 0 0 300; kept 250 0 0 550; kept 500 0 0 800; cushion"_s
        << u"1000 0 25 50 1000"_s << false << 0 << false;
    QTest::newRow("the rate unknown, two reports at once: waits")
        << u"open; kept 300 0 0 400; kept 320 0 0 410; cushion"_s << u"1000 30 32 1000"_s << false
        << 0 << false;
    QTest::newRow("after a burst, an underrun waits for one second")
        << u"open; kept 500 800000 16000; dry 10"_s << u"1000 100 1000"_s << false << 10 << false;
    QTest::newRow("a refill is never cut short")
        << u"dry 10; kept 500 800000 16000; cushion"_s << u"1000 50 1000"_s << false << 10 << false;
    QTest::newRow("underruns close together: 1, 2, 4 s, no higher")
        << u"open; dry 10; dry 30; dry 70; dry 110; dry 150"_s << u"1000 1000 2000 4000 4000 4000"_s
        << false << 150 << true;
    QTest::newRow("opened again while behind: on the refill's cushion one step down")
        << u"dry 10; dry 30; dry 40; open 45; dry 60"_s << u"1000 2000 4000 2000 4000"_s << false
        << 60 << true;
    QTest::newRow("opened again one step up: on the start's")
        << u"dry 10; dry 30; open 35; dry 60"_s << u"1000 2000 1000 4000"_s << false << 60 << true;
    QTest::newRow("opened again after calm: on one second")
        << u"dry 10; dry 30; open 300"_s << u"1000 2000 1000"_s << false << 300 << false;
    QTest::newRow("two minutes calm: one step back, and not behind")
        << u"dry 0; dry 60; dry 100; dry 221"_s << u"1000 2000 4000 2000"_s << false << 221 << true;
    QTest::newRow("exactly two minutes apart: no rise")
        << u"dry 0; dry 120"_s << u"1000 1000"_s << false << 120 << false;
    QTest::newRow("a step back for every two minutes")
        << u"dry 0; dry 60; dry 100; dry 341"_s << u"1000 2000 4000 1000"_s << false << 341
        << false;
    QTest::newRow("risen again after a step back")
        << u"dry 0; dry 60; dry 100; dry 221; dry 281"_s << u"1000 2000 4000 2000 4000"_s << false
        << 281 << true;
    QTest::newRow("the lag forgotten after calm")
        << u"dry 0; dry 60"_s << u"1000 2000"_s << false << 181 << false;

    // The percentage is of the cushion waited for now.
    QTest::newRow("percent of the start")
        << u"open; kept 250 0 0; kept 1500 0 0"_s << u"1000 25 100"_s << false << 0 << false;
    QTest::newRow("percent of a risen refill") << u"dry 0; dry 10; kept 500 0 0; kept 1999 0 0"_s
                                               << u"1000 2000 25 99"_s << false << 10 << true;

    // The link named: the data came slower than the stream over a refill.
    QTest::newRow("a refill slower than the stream names the link")
        << u"dry 10; "_s + slowRefill << u"1000 30 70"_s << true << 10 << true;
    QTest::newRow("named, the listener is behind long after")
        << u"dry 10; "_s + slowRefill << u"1000 30 70"_s << true << 1000 << true;
    QTest::newRow("a refill as fast as the link can")
        << u"dry 10; "_s + fastRefill << u"1000 30"_s << false << 1000 << false;
    QTest::newRow("a stall, then what it held back all at once")
        << u"dry 10; kept 0 0 16000; kept 0 0 16000; refilled 64000 16000"_s << u"1000 0 0"_s
        << false << 1000 << false;
    QTest::newRow("the stream's rate unknown: never named")
        << u"dry 10; kept 300 14400 0; refilled 14400 0"_s << u"1000 30"_s << false << 1000
        << false;
    QTest::newRow("a later refill at a good rate clears the name")
        << u"dry 10; "_s + slowRefill + u"; dry 300; "_s + fastRefill << u"1000 30 70 1000 30"_s
        << false << 1000 << false;
    QTest::newRow("a slow start names nothing")
        << u"open; kept 300 14400 16000; refilled 14400 16000"_s << u"1000 30"_s << false << 0
        << false;
    QTest::newRow("dropped while a slow refill is under way: behind")
        << u"dry 10; kept 300 14400 16000"_s << u"1000 30"_s << false << 1000 << true;
}

void TestCushionPolicy::rules()
{
    QFETCH(QString, script);
    QFETCH(QString, answers);
    QFETCH(bool, slow);
    QFETCH(int, behindAt);
    QFETCH(bool, behind);

    // Figures of the test's own: the start the same as the first refill.
    CushionTiming timing;
    timing.startCushion = 1000;
    CushionPolicy policy(timing);
    QStringList told;
    for (const QString &step : script.split(u';', Qt::SkipEmptyParts)) {
        const QStringList words = step.trimmed().split(u' ');
        const auto number = [&words](int i) {
            return words.value(i).toDouble();
        };
        const qint64 at = qint64(words.value(4, u"100000"_s).toDouble());
        if (words[0] == u"open")
            told << QString::number(policy.opened(qint64(number(1) * 1000)));
        else if (words[0] == u"dry")
            told << QString::number(policy.ranDry(qint64(number(1) * 1000)));
        else if (words[0] == u"kept")
            told << QString::number(
                policy.waiting({qint64(number(1)), number(2), number(3), at, at}));
        else if (words[0] == u"cushion")
            told << QString::number(policy.cushion());
        else if (words[0] == u"refilled")
            policy.refilled(number(1), number(2));
        else
            QFAIL(qPrintable(u"unknown step "_s + step));
    }
    QCOMPARE(told.join(u' '), answers);
    QCOMPARE(policy.slowLink(), slow);
    QCOMPARE(policy.behind(qint64(behindAt) * 1000), behind);
}

QTEST_APPLESS_MAIN(TestCushionPolicy)
#include "tst_cushionpolicy.moc"
