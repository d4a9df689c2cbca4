// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttemptEnd.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Verdict = AttemptEnd::Verdict;

Q_DECLARE_METATYPE(EngineEvent::EndReason)
Q_DECLARE_METATYPE(Verdict::Kind)

// What an end of the engine's stream counts as, from the end and what the
// attempt did before it: no timers, no engine.
class TestAttemptEnd : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
};

void TestAttemptEnd::classify_data()
{
    QTest::addColumn<EngineEvent::EndReason>("reason");
    // words: format noaudio more opening http depth=N played silent=MS
    QTest::addColumn<QString>("facts");
    QTest::addColumn<Verdict::Kind>("kind");
    QTest::addColumn<int>("cause"); // FailureCause::Kind, -1: the log's

    const auto F = [](FailureCause::Kind kind) {
        return int(kind);
    };
    const auto E = EngineEvent::Eof;
    const auto X = EngineEvent::Error;

    // Ours.
    QTest::newRow("stopped by us") << EngineEvent::Stop << u"opening"_s << Verdict::Ignore << -1;
    QTest::newRow("engine quits") << EngineEvent::Quit << u"played"_s << Verdict::Ignore << -1;

    // A playlist we read with more entries: a dead one is passed over, one
    // that played is the station's and comes back.
    QTest::newRow("a playlist entry of several failed")
        << X << u"more opening http"_s << Verdict::NextEntry << -1;
    QTest::newRow("a playlist entry of several closed before any sound")
        << E << u"more opening"_s << Verdict::NextEntry << -1;
    QTest::newRow("a playlist entry of several that played dropped")
        << E << u"more played silent=5000"_s << Verdict::End << F(FailureCause::Stalled);
    QTest::newRow("a playlist entry of several is a playlist itself")
        << X << u"more format opening http depth=1"_s << Verdict::Fetch << -1;
    QTest::newRow("no sound output is no entry's fault")
        << X << u"more noaudio opening http"_s << Verdict::End << F(FailureCause::NoAudioOutput);

    // Not audio: perhaps a playlist only we read, over HTTP and not too deep.
    QTest::newRow("not audio over HTTP") << X << u"format opening http"_s << Verdict::Fetch << -1;
    QTest::newRow("not audio, one playlist deep")
        << X << u"format opening http depth=1"_s << Verdict::Fetch << -1;
    QTest::newRow("not audio, two playlists deep")
        << X << u"format opening http depth=2"_s << Verdict::End << F(FailureCause::Format);
    QTest::newRow("not audio over MMS")
        << X << u"format opening"_s << Verdict::End << F(FailureCause::Format);
    QTest::newRow("not audio once open")
        << X << u"format http"_s << Verdict::End << F(FailureCause::Format);
    QTest::newRow("no sound output")
        << X << u"noaudio opening http"_s << Verdict::End << F(FailureCause::NoAudioOutput);

    // A clean end: the station closing it, or the engine giving up on a
    // network gone silent while the cache still played.
    QTest::newRow("closed while it sounded")
        << E << u"played silent=200"_s << Verdict::End << F(FailureCause::Ended);
    QTest::newRow("closed seconds after the sound stopped")
        << E << u"played silent=2500"_s << Verdict::End << F(FailureCause::Stalled);
    QTest::newRow("closed before any sound") << E << u"opening"_s << Verdict::End << -1;
    QTest::newRow("failed while playing, the log tells")
        << X << u"played silent=5000"_s << Verdict::End << -1;
}

void TestAttemptEnd::classify()
{
    QFETCH(EngineEvent::EndReason, reason);
    QFETCH(QString, facts);
    QFETCH(Verdict::Kind, kind);
    QFETCH(int, cause);

    AttemptEnd::Facts f;
    f.reason = reason;
    f.stallMs = 10000;
    for (const QString &word : facts.split(u' ', Qt::SkipEmptyParts)) {
        const QString value = word.section(u'=', 1);
        if (word == u"format")
            f.unknownFormat = true;
        else if (word == u"noaudio")
            f.noAudioOutput = true;
        else if (word == u"more")
            f.moreEntries = true;
        else if (word == u"opening")
            f.opening = true;
        else if (word == u"http")
            f.overHttp = true;
        else if (word.startsWith(u"depth="))
            f.playlistDepth = value.toInt();
        else if (word == u"played")
            f.played = true;
        else if (word.startsWith(u"silent="))
            f.silentMs = value.toInt();
        else
            QFAIL(qPrintable(u"unknown word "_s + word));
    }
    const Verdict verdict = AttemptEnd::classify(f);
    QCOMPARE(verdict.kind, kind);
    QCOMPARE(verdict.cause ? int(*verdict.cause) : -1, cause);
}

QTEST_APPLESS_MAIN(TestAttemptEnd)
#include "tst_attemptend.moc"
