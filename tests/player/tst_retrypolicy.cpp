// SPDX-License-Identifier: GPL-3.0-or-later
#include "RetryPolicy.h"
#include "StatusText.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Decision = RetryPolicy::Decision;

// Lets QTest::addColumn and QFETCH carry the action in a table, which stores its values by meta
// type. It has to come before their first use with this type.
Q_DECLARE_METATYPE(Decision::Action)

// What the player does after a failed attempt, from the cause, what the
// station did before and how long the attempt ran: no timers, no engine.
class TestRetryPolicy : public QObject
{
    Q_OBJECT

private slots:
    // Each row describes a failed attempt and the station's past; decide() rebuilds the policy's
    // two inputs from it, makes one call and compares action, delay and wording.
    void decide_data();
    void decide();
};

void TestRetryPolicy::decide_data()
{
    QTest::addColumn<int>("cause"); // FailureCause::Kind
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<QString>("station"); // words: played mms attempts=N output=N
    QTest::addColumn<int>("ranMs");
    QTest::addColumn<Decision::Action>("action");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("text"); // Fail; else the cause as told

    const auto F = [](FailureCause::Kind kind) {
        return int(kind);
    };
    const QString refused = u"Station injoignable : connexion refusée"_s;
    const QString timeout = u"Délai dépassé : aucun son reçu de la station"_s;
    const QString unknown = u"Station injoignable : échec de l'ouverture du flux"_s;

    // Never played: only what passes by itself is tried again.
    QTest::newRow("refused") << F(FailureCause::Refused) << 0 << u""_s << 100 << Decision::Retry
                             << 1000 << refused;
    QTest::newRow("HTTP 503") << F(FailureCause::HttpError) << 503 << u""_s << 100
                              << Decision::Retry << 1000 << u"Erreur du serveur (HTTP 503)"_s;
    QTest::newRow("HTTP 404") << F(FailureCause::HttpError) << 404 << u""_s << 100 << Decision::Fail
                              << 0 << u"Station introuvable (erreur HTTP 404)"_s;
    QTest::newRow("not audio") << F(FailureCause::Format) << 0 << u""_s << 100 << Decision::Fail
                               << 0 << u"Format non reconnu : la station n'envoie pas de son"_s;
    QTest::newRow("unexplained at once")
        << F(FailureCause::Unknown) << 0 << u""_s << 300 << Decision::Fail << 0 << unknown;
    // A server that took the connection and said nothing until the engine
    // gave up on it: a time-out, whatever the engine's last words.
    QTest::newRow("unexplained after the engine's deadline")
        << F(FailureCause::Unknown) << 0 << u""_s << 10100 << Decision::Retry << 1000 << timeout;

    // Played once: everything is tried again, on the schedule.
    QTest::newRow("played, 404") << F(FailureCause::HttpError) << 404 << u"played"_s << 100
                                 << Decision::Retry << 1000
                                 << u"Station introuvable (erreur HTTP 404)"_s;
    QTest::newRow("played, third failure")
        << F(FailureCause::Ended) << 0 << u"played attempts=2"_s << 100 << Decision::Retry << 4000
        << u"La station a fermé le flux"_s;
    QTest::newRow("past the schedule's end")
        << F(FailureCause::Refused) << 0 << u"played attempts=40"_s << 100 << Decision::Retry
        << 30000 << refused;

    // The sound output, whatever the station.
    QTest::newRow("no output") << F(FailureCause::NoAudioOutput) << 0 << u""_s << 100
                               << Decision::WaitForOutput << 500 << u"Sortie audio indisponible"_s;
    QTest::newRow("no output, third time")
        << F(FailureCause::NoAudioOutput) << 0 << u"mms output=2"_s << 100
        << Decision::WaitForOutput << 1500 << u"Sortie audio indisponible"_s;

    // mms:// is MMS over HTTP, then over TCP, unless the name is unknown.
    QTest::newRow("MMS over HTTP refused")
        << F(FailureCause::Refused) << 0 << u"mms"_s << 100 << Decision::TryTcp << 0 << refused;
    QTest::newRow("MMS host unknown")
        << F(FailureCause::UnknownHost) << 0 << u"mms"_s << 100 << Decision::Retry << 1000
        << u"Nom d'hôte inconnu : radio.example"_s;
    QTest::newRow("MMS that played: the same protocol again")
        << F(FailureCause::Refused) << 0 << u"mms played"_s << 100 << Decision::Retry << 1000
        << refused;
}

void TestRetryPolicy::decide()
{
    QFETCH(int, cause);
    QFETCH(int, httpCode);
    QFETCH(QString, station);
    QFETCH(int, ranMs);
    QFETCH(Decision::Action, action);
    QFETCH(int, delayMs);
    QFETCH(QString, text);

    RetryPolicy::Ending ending;
    ending.cause = FailureCause{static_cast<FailureCause::Kind>(cause), httpCode};
    ending.ranMs = ranMs;
    RetryPolicy::Station done;
    for (const QString &word : station.split(u' ', Qt::SkipEmptyParts)) {
        const int value = word.section(u'=', 1).toInt();
        if (word == u"played")
            done.everPlayed = true;
        else if (word == u"mms")
            done.mmsOverHttp = true;
        else if (word.startsWith(u"attempts="))
            done.attempts = value;
        else if (word.startsWith(u"output="))
            done.outputAttempts = value;
        else
            QFAIL(qPrintable(u"unknown word "_s + word));
    }
    const Decision decision = RetryPolicy::decide(ending, done, PlayerTiming(), u"radio.example"_s);
    QCOMPARE(decision.action, action);
    QCOMPARE(decision.delayMs, delayMs);
    if (action == Decision::Fail)
        QCOMPARE(decision.text, text);
    else
        QCOMPARE(StatusText::failed(decision.cause, u"radio.example"_s), text);
}

// Gives the test a QCoreApplication but no GUI, so it runs without a display.
QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
