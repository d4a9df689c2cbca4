// SPDX-License-Identifier: GPL-3.0-or-later
#include "RadioPlayer.h"
#include "StatusText.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The window tells a playing stream by "Lecture" in the status and shows the
// text from its tenth character on: every other text must be free of it.
class TestStatusText : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these slots by name: a slot ending in _data fills a table, and the slot of the
    // same name without that ending then runs once for each row.
    void onlyPlayingSaysLecture();
    void playing_data();
    void playing();
    void causeFromMessage_data();
    void causeFromMessage();
    void failures_data();
    void failures();
    void passing_data();
    void passing();
    void schedule_data();
    void schedule();
    void waitingTexts_data();
    void waitingTexts();
};

// Gathers the texts of the states other than playing, for a range of causes and codes, then looks
// for the marker word in each. A new StatusText function has to be added here by hand to be
// covered.
void TestStatusText::onlyPlayingSaysLecture()
{
    // Buffering and slow link are asked for with -1 as well as 45, so that a wording used without
    // a usable percentage is checked too.
    QStringList others = {StatusText::ready(),
                          StatusText::stopped(),
                          StatusText::connecting(u"h"_s),
                          StatusText::connectingOverTcp(u"h"_s),
                          StatusText::buffering(-1),
                          StatusText::buffering(45),
                          StatusText::slowLink(-1),
                          StatusText::slowLink(45),
                          StatusText::interrupted(),
                          StatusText::retrying(u"h"_s, 2),
                          StatusText::outputRetrying(),
                          StatusText::outputWaiting(2000)};
    // The loop relies on Unknown being the first kind and NoAudioOutput the last; a kind placed
    // outside that range in the enum would go unchecked.
    for (int kind = FailureCause::Unknown; kind <= FailureCause::NoAudioOutput; ++kind) {
        // The code can change the wording: 404 reads as a station not found, 500 as a server
        // error. Each kind meets all three codes, which gives 3 x 4 = 12 texts per kind.
        for (int code : {0, 404, 500}) {
            const FailureCause cause{static_cast<FailureCause::Kind>(kind), code};
            others << StatusText::failed(cause, u"h"_s) << StatusText::waiting(cause, u"h"_s, 15000)
                   << StatusText::reconnecting(cause, u"h"_s, 7)
                   << StatusText::reconnectingIn(cause, u"h"_s, 7, 30000);
        }
    }
    for (const QString &text : std::as_const(others)) {
        // The search is case-sensitive, and on a failure the offending text itself is printed.
        QVERIFY2(!text.contains(QLatin1String("Lecture")), qPrintable(text));
        // An empty text would pass the search above, so it needs a check of its own.
        QVERIFY2(!text.isEmpty(), "every state says something");
    }
    // "Lecture: " is nine characters long, which is why the name starts at the tenth. The prefix
    // has to be there even with no codec and no bitrate.
    QVERIFY(StatusText::playing(u"x"_s, {}, 0).startsWith(QLatin1String("Lecture: ")));
}

void TestStatusText::playing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<QString>("shown");

    // The codec comes in as FFmpeg's short name and is shown in its usual spelling, here mp3 as
    // MP3.
    QTest::newRow("full") << u"Radio Test"_s << u"mp3"_s << 128
                          << u"Radio Test (MP3, 128 kbit/s)"_s;
    // A bitrate of 0 is left out together with its comma, so the brackets hold the codec alone.
    QTest::newRow("no bitrate") << u"Radio Test"_s << u"vorbis"_s << 0 << u"Radio Test (Vorbis)"_s;
    QTest::newRow("wma") << u"127.0.0.1"_s << u"wmav2"_s << 0 << u"127.0.0.1 (WMA)"_s;
    // With neither codec nor bitrate the brackets go as well.
    QTest::newRow("name only") << u"Zot"_s << QString() << 0 << u"Zot"_s;
}

// Index 9 skips the prefix without looking at it; onlyPlayingSaysLecture() is what checks the
// prefix.
void TestStatusText::playing()
{
    QFETCH(QString, name);
    QFETCH(QString, codec);
    QFETCH(int, kbps);
    QFETCH(QString, shown);
    // What the window shows: the text from its tenth character on.
    QCOMPARE(StatusText::playing(name, codec, kbps).mid(9), shown);
}

// Each line keeps its "ffmpeg: [module @ address]" start, so the cause has to be found inside the
// text. A row that is not an HTTP error expects code 0, even where the line holds other digits
// such as a port.
void TestStatusText::causeFromMessage_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("httpCode");

    // FFmpeg's own words, as the engine catches them.
    QTest::newRow("404") << u"ffmpeg: [http @ 0x5581] HTTP error 404 Not Found"_s
                         << int(FailureCause::HttpError) << 404;
    QTest::newRow("500") << u"ffmpeg: [http @ 0x5581] HTTP error 500 Internal Server Error"_s
                         << int(FailureCause::HttpError) << 500;
    // A broken server's status is no HTTP error to word.
    QTest::newRow("status 000") << u"ffmpeg: [http @ 0x5581] HTTP error 000 Bad"_s
                                << int(FailureCause::Unknown) << 0;
    QTest::newRow("refused")
        << u"ffmpeg: [tcp @ 0x5581] Connection to tcp://127.0.0.1:1 failed: Connection refused"_s
        << int(FailureCause::Refused) << 0;
    // Adjacent literals are joined before the _s suffix applies, so the unprefixed second half
    // becomes part of the same QString.
    QTest::newRow("unknown host") << u"ffmpeg: [tcp @ 0x5581] Failed to resolve hostname "
                                     "x.invalid: Name or service not known"_s
                                  << int(FailureCause::UnknownHost) << 0;
    // This line, the refused one and the timed-out one share the form "Connection to ... failed:";
    // the words after it decide the kind.
    QTest::newRow("no route")
        << u"ffmpeg: [tcp @ 0x5581] Connection to tcp://192.0.2.1:80 failed: No route to host"_s
        << int(FailureCause::Unreachable) << 0;
    QTest::newRow("timed out") << u"ffmpeg: [tcp @ 0x5581] Connection to tcp://192.0.2.1:80 "
                                  "failed: Connection timed out"_s
                               << int(FailureCause::Timeout) << 0;
    // An ordinary notice from a decoder must not be taken for a cause of failure.
    QTest::newRow("says nothing")
        << u"ffmpeg: [mp3 @ 0x5581] Estimating duration from bitrate, this may be inaccurate"_s
        << int(FailureCause::Unknown) << 0;
}

// The kind travels through the table as an int, so it is cast back to int for the comparison.
void TestStatusText::causeFromMessage()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(int, httpCode);
    const FailureCause cause = FailureCause::fromMessage(line);
    QCOMPARE(int(cause.kind), kind);
    QCOMPARE(cause.httpCode, httpCode);
}

void TestStatusText::failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<QString>("text");

    QTest::newRow("refused") << int(FailureCause::Refused) << 0
                             << u"Station injoignable : connexion refusée"_s;
    QTest::newRow("404") << int(FailureCause::HttpError) << 404
                         << u"Station introuvable (erreur HTTP 404)"_s;
    QTest::newRow("500") << int(FailureCause::HttpError) << 500
                         << u"Erreur du serveur (HTTP 500)"_s;
    // The host in this text is the one failures() passes in, so the two must be changed together.
    QTest::newRow("host") << int(FailureCause::UnknownHost) << 0
                          << u"Nom d'hôte inconnu : radio.invalid"_s;
}

void TestStatusText::failures()
{
    QFETCH(int, kind);
    QFETCH(int, httpCode);
    QFETCH(QString, text);
    const FailureCause cause{static_cast<FailureCause::Kind>(kind), httpCode};
    QCOMPARE(StatusText::failed(cause, u"radio.invalid"_s), text);
}

// Which failures of a station that never played are tried again: those that
// pass by themselves.
void TestStatusText::passing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<bool>("passing");

    QTest::newRow("refused") << int(FailureCause::Refused) << 0 << true;
    QTest::newRow("unknown host") << int(FailureCause::UnknownHost) << 0 << true;
    QTest::newRow("no route") << int(FailureCause::Unreachable) << 0 << true;
    QTest::newRow("time-out") << int(FailureCause::Timeout) << 0 << true;
    // For HttpError the code decides: 500 and 503 pass, while 403 and 404 further down do not.
    QTest::newRow("500") << int(FailureCause::HttpError) << 500 << true;
    QTest::newRow("503") << int(FailureCause::HttpError) << 503 << true;
    // Passing does not mean the same follow-up for every cause: RetryPolicy answers a missing
    // output with WaitForOutput, not Retry.
    QTest::newRow("sound output") << int(FailureCause::NoAudioOutput) << 0 << true;
    QTest::newRow("dropped, the link too slow") << int(FailureCause::FellBehind) << 0 << true;
    QTest::newRow("404") << int(FailureCause::HttpError) << 404 << false;
    QTest::newRow("403") << int(FailureCause::HttpError) << 403 << false;
    QTest::newRow("not audio") << int(FailureCause::Format) << 0 << false;
    QTest::newRow("playlist refused") << int(FailureCause::UnsafePlaylist) << 0 << false;
    QTest::newRow("playlist empty") << int(FailureCause::EmptyPlaylist) << 0 << false;
    // An unexplained failure is final by its kind alone. RetryPolicy still retries one that ran up
    // to the engine's deadline, because it treats it as a time-out.
    QTest::newRow("unknown") << int(FailureCause::Unknown) << 0 << false;
}

void TestStatusText::passing()
{
    QFETCH(int, kind);
    QFETCH(int, httpCode);
    QFETCH(bool, passing);
    // The extra parentheses are needed: QCOMPARE is a macro, and the comma inside the braces would
    // otherwise split the expression into two arguments.
    QCOMPARE((FailureCause{static_cast<FailureCause::Kind>(kind), httpCode}.isPassing()), passing);
}

// The program's own schedule: 1, 2, 4, 8, 15, 30 s, then every 30 s.
void TestStatusText::schedule_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("delay");
    // Attempts count from 1. Rows 7 and 500 lie past the sixth and last step and must stay at its
    // 30000 ms.
    const int delays[][2] = {{1, 1000},  {2, 2000},  {3, 4000},  {4, 8000},
                             {5, 15000}, {6, 30000}, {7, 30000}, {500, 30000}};
    for (const auto &row : delays)
        QTest::addRow("attempt %d", row[0]) << row[0] << row[1];
}

void TestStatusText::schedule()
{
    QFETCH(int, attempt);
    QFETCH(int, delay);
    // The schedule comes from a default-built Timing, so a change to the program's default delays
    // shows up here.
    QCOMPARE(retryDelay(RadioPlayer::Timing().retry, attempt), delay);
}

// The texts are built while the table is filled, so waitingTexts() has only to compare two
// strings.
void TestStatusText::waitingTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const FailureCause host{FailureCause::UnknownHost, 0};
    const FailureCause refused{FailureCause::Refused, 0};
    QTest::newRow("never played") << StatusText::waiting(
        host, u"radio.example"_s,
        15000) << u"Nom d'hôte inconnu : radio.example — nouvel essai dans 15 s"_s;
    // A wait of 400 ms is told as 1 s, so the user is not shown a wait of 0 s.
    QTest::newRow("a part of a second")
        << StatusText::waiting(FailureCause{FailureCause::HttpError, 503}, u"h"_s, 400)
        << u"Erreur du serveur (HTTP 503) — nouvel essai dans 1 s"_s;
    QTest::newRow("its next try") << StatusText::retrying(u"radio.example"_s, 3)
                                  << u"Connexion à radio.example (essai 3)…"_s;
    // Inside the longer sentence the cause starts in lower case: "Station injoignable" becomes
    // "station injoignable". The 30000 ms are told as 30 s.
    QTest::newRow("lost, waiting")
        << StatusText::reconnectingIn(refused, u"h"_s, 7, 30000)
        << u"Flux interrompu — station injoignable : connexion refusée — reconnexion (essai 7) "
           "dans 30 s"_s;
    // While the attempt is running there is no delay to tell, so the text ends in an ellipsis.
    QTest::newRow("lost, trying") << StatusText::reconnecting(
        FailureCause{FailureCause::Stalled, 0}, u"h"_s,
        2) << u"Flux interrompu — le flux ne transmet plus de son — reconnexion (essai 2)…"_s;
    QTest::newRow("dropped, the link too slow")
        << StatusText::reconnectingIn(FailureCause{FailureCause::FellBehind, 0}, u"h"_s, 1, 1000)
        << u"Flux interrompu — connexion trop lente : la station a coupé le flux — reconnexion "
           "(essai 1) dans 1 s"_s;
    QTest::newRow("no sound output") << StatusText::outputWaiting(2000)
                                     << u"Sortie audio indisponible — nouvel essai dans 2 s"_s;
}

void TestStatusText::waitingTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// No application object is created, which suffices while these tests only build and compare
// values; a test needing an event loop would need another main macro.
QTEST_APPLESS_MAIN(TestStatusText)
#include "tst_statustext.moc"
