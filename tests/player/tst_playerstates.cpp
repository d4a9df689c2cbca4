// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioEngine.h"
#include "RadioPlayer.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <deque>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// An engine that plays nothing: the test says which events it gives, and it
// remembers what the player asked of it. It answers every command at once,
// unless the test made it hang: then nothing until it answers again.
class ScriptedEngine final : public AudioEngine
{
public:
    // The index is taken from the registry's size before the engine adds itself, so it is its own
    // place there. Ready is queued from inside the constructor and waits until next() fetches it.
    ScriptedEngine(std::function<void()> wakeup, std::vector<ScriptedEngine *> &registry)
        : m_wakeup(std::move(wakeup)), m_registry(registry), m_index(registry.size())
    {
        registry.push_back(this);
        EngineEvent ready;
        ready.kind = EngineEvent::Ready;
        give(ready);
    }
    // Leaves a null in place instead of removing the entry: the other engines keep their indices,
    // and the tests can count both the engines made and those gone. The registry must outlive the
    // engine.
    ~ScriptedEngine() override { m_registry[m_index] = nullptr; }

    void load(const QString &url, int attempt) override
    {
        calls << u"load "_s + url;
        ++loadCount;
        // The attempt before is kept so that a script can still send the end of the old stream
        // after a switch, with "eof old".
        previous = current;
        current = attempt;
        // A new stream has no clock before its first sound, so requestAudioTime() answers with an
        // invalid value until then.
        audioTime = QVariant();
        done();
        // The command itself has been acknowledged by done() just above: a refused load gives Done
        // first and Refused after it, with the attempt it concerns.
        if (refuseLoads) {
            EngineEvent refused;
            refused.kind = EngineEvent::Refused;
            refused.attempt = attempt;
            refused.text = u"Le lecteur audio refuse l'adresse (paramètre invalide)."_s;
            answer(refused);
        }
    }
    void stop() override
    {
        calls << u"stop"_s;
        done();
    }
    void setVolume(int volume) override
    {
        calls << u"volume %1"_s.arg(volume);
        done();
    }
    // Answered with the clock as it stands: it moves only with "sound".
    void requestAudioTime() override
    {
        ++audioTimeRequests;
        done();
        EngineEvent reply;
        reply.kind = EngineEvent::Property;
        reply.attempt = current;
        reply.property = "audio-pts";
        reply.value = audioTime;
        answer(reply);
    }
    // Counted, but kept out of calls: the tables below are about what plays.
    void setStreamName(const QString &name) override
    {
        names << name;
        done();
    }
    void setPaused(bool paused) override
    {
        calls << (paused ? u"pause"_s : u"play"_s);
        done();
    }
    void setCushion(int milliseconds) override
    {
        cushions << milliseconds;
        done();
    }
    // Sends no Done. The Closed event goes through answer(), so a hung engine notes the command
    // but keeps Closed back until answerAgain().
    void shutDown() override
    {
        calls << u"shutdown"_s;
        EngineEvent closed;
        closed.kind = EngineEvent::Closed;
        answer(closed);
    }
    bool next(EngineEvent &event) override
    {
        if (queue.empty())
            return false;
        event = queue.front();
        queue.pop_front();
        return true;
    }

    // Queues before it wakes, so that whoever is woken finds the event. Scripts call this directly
    // for what the stream does, which gets through even while the engine hangs: a hang holds back
    // answers to commands, nothing else.
    void give(const EngineEvent &event)
    {
        queue.push_back(event);
        m_wakeup();
    }
    void answerAgain()
    {
        // Cleared before the held events go out. A command sent in reaction to one of them is then
        // answered at once, and not appended to the list being walked.
        hung = false;
        for (const EngineEvent &event : held)
            give(event);
        held.clear();
    }
    // The entries keep their "load " prefix, which is why machine() puts it in front of the
    // addresses it expects.
    QStringList loads() const { return calls.filter(QRegularExpression(u"^load "_s)); }

    QStringList calls;
    QStringList names;
    QList<int> cushions; // kept out of calls too
    // Lets retriesNeverEnd() notice a new load at each turn of its loop without searching calls.
    int loadCount = 0;
    int current = 0; // the attempt the script's events are about
    int previous = 0;
    QVariant audioTime; // none until the stream's first sound
    int audioTimeRequests = 0;
    bool refuseLoads = false;
    bool hung = false;

private:
    // The one place where a hang takes effect: answers wait in held, in their order, and come out
    // together once the engine answers again.
    void answer(const EngineEvent &event)
    {
        if (hung)
            held.push_back(event);
        else
            give(event);
    }
    void done()
    {
        EngineEvent event;
        event.kind = EngineEvent::Done;
        // A running number, 1 for the first command acknowledged. It rises during a hang too while
        // the events are held back, so the number the player last heard falls behind the commands
        // it has sent.
        event.done = ++given;
        answer(event);
    }

    std::function<void()> m_wakeup;
    std::vector<ScriptedEngine *> &m_registry;
    size_t m_index;
    std::deque<EngineEvent> queue;
    std::deque<EngineEvent> held;
    quint64 given = 0;
};

// A few HTTP answers on loopback, for the playlists the player reads itself.
class PlaylistServer : public QTcpServer
{
public:
    PlaylistServer()
    {
        // No port is given, so the system picks a free one and base() reads it back. machine()
        // checks that listening worked.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // The second word of the request line: "GET /list.m3u HTTP/1.1" gives
                    // /list.m3u. With no second word the path is empty, and the page is sent.
                    const QByteArray path = request.split(' ').value(1);
                    socket->write(answer(path));
                    // Closes after the answer has been written out; the disconnected signal then
                    // deletes the socket.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return u"http://127.0.0.1:%1"_s.arg(serverPort()); }

private:
    QByteArray answer(const QByteArray &path) const
    {
        // The default for paths not named below, with status 200 like the others. This is how
        // $http/page is neither sound nor a playlist.
        QByteArray type = "text/html";
        QByteArray body = "<html><body>Bienvenue</body></html>";
        if (path == "/list.asx") {
            type = "video/x-ms-asf";
            body = "<asx version=\"3.0\"><entry><ref href=\"" + base().toUtf8()
                + "/stream\"/></entry></asx>";
        } else if (path == "/list.m3u") {
            type = "audio/x-mpegurl";
            // Nothing here sets /dead apart from /stream: the script decides which of the two
            // loads fails.
            body = "#EXTM3U\n" + base().toUtf8() + "/dead\n" + base().toUtf8() + "/stream\n";
        } else if (path == "/local.asx") {
            type = "video/x-ms-asf";
            // A well-formed playlist whose one entry is a local file. The row that uses it expects
            // a refusal with a message of its own and no second load.
            body = "<asx version=\"3.0\"><entry><ref href=\"file:///etc/passwd\"/></entry></asx>";
        }
        return "HTTP/1.0 200 OK\r\nContent-Type: " + type
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
};

EngineEvent engineEvent(EngineEvent::Kind kind, int attempt)
{
    EngineEvent e;
    e.kind = kind;
    e.attempt = attempt;
    return e;
}

EngineEvent propertyEvent(const char *name, const QVariant &value, int attempt)
{
    EngineEvent e = engineEvent(EngineEvent::Property, attempt);
    e.property = name;
    e.value = value;
    return e;
}

// The play state's number is the index, so the letters must stand in the order of that
// enumeration, and a state added there needs a letter here. S goes with "Arrêté", C with
// "Connexion", B with "Mise en mémoire tampon", P with "Lecture", R with a wait or a new try, F
// with a failure for good.
const char stateLetters[] = "?SCBPRFH"; // H: paused

// Short enough for a table of many rows; the order of the deadlines is kept.
RadioPlayer::Timing quickTiming()
{
    RadioPlayer::Timing timing;
    timing.openDeadline = 300;
    timing.stall = 300;
    // Milliseconds. Waits as short as these still read "dans 1 s" in the expected texts.
    timing.retry = {40, 80, 160};
    timing.outputRetry = {30, 60};
    timing.engineAnswer = 500;
    // pause_data() waits 450 ms to stay within this, which is already past the stall time, and 700
    // ms to go beyond it.
    timing.pauseKept = 600;
    return timing;
}

// One player on a scripted engine, and what the window would have seen.
struct Rig
{
    // The factory runs for the first engine and again for a replacement. It moves engine on to the
    // newest one, while engines keeps them in the order they were made.
    explicit Rig(const RadioPlayer::Timing &timing = quickTiming())
        : player(nullptr, [this](std::function<void()> wakeup) {
            auto made = std::make_unique<ScriptedEngine>(std::move(wakeup), engines);
            engine = made.get();
            return made;
        })
    {
        player.setTiming(timing);
        QObject::connect(&player, &MediaPlayer::PlayStateChange, &player, [this](int state) {
            // Letter and text are added in the same call, so seen.at(i) and texts.at(i) belong to
            // the same change. machine() and pause() compare them by index.
            seen += QLatin1Char(stateLetters[state]);
            texts << player.status();
        });
    }

    // Runs a script: steps separated by ';', each one engine event or one
    // thing a user or the clock does. See the switch for the words.
    void run(const QString &script, const QString &http = QString())
    {
        // The first word of a step is what to do, the rest its argument: "held 0.5 16000 16000"
        // gives "held" and "0.5 16000 16000". A ';' cannot be part of an argument.
        for (QString step : script.split(u';', Qt::SkipEmptyParts)) {
            // The port of the playlist server is known only at run time, so the tables write $http
            // for its address.
            step = step.trimmed().replace(u"$http"_s, http);
            const QString word = step.section(u' ', 0, 0);
            const QString rest = step.section(u' ', 1);
            // Looked up again at each step: after a replacement the same words act on the new
            // engine.
            ScriptedEngine &e = *engine;
            if (word == u"url") {
                player.setURL(rest);
            } else if (word == u"stop") {
                player.stop();
            } else if (word == u"hold") {
                player.pause();
            } else if (word == u"resume") {
                player.resume();
            } else if (word == u"network") {
                player.networkAvailable();
            } else if (word == u"wake") {
                player.resumedFromSleep();
            } else if (word == u"volume") {
                player.settings()->setVolume(rest.toInt());
            } else if (word == u"refuse") {
                e.refuseLoads = true;
            } else if (word == u"hang") {
                e.hung = true;
            } else if (word == u"answer") {
                // "answer 0": the first engine made answers again.
                if (ScriptedEngine *stuck = engines.at(rest.toULong()))
                    stuck->answerAgain();
            } else if (word == u"start") {
                // Carries the attempt of the newest load, as the other stream events here do, so
                // the player takes it for the stream it is opening now.
                e.give(engineEvent(EngineEvent::StartFile, e.current));
            } else if (word == u"loaded") {
                e.give(engineEvent(EngineEvent::FileLoaded, e.current));
            } else if (word == u"restart") {
                e.give(engineEvent(EngineEvent::PlaybackRestart, e.current));
            } else if (word == u"sound") {
                // This clock belongs to the rig and goes on across loads and engines: 1.0 at the
                // first "sound", 2.0 at the next. It is copied to the engine too, so that an
                // answer to requestAudioTime() agrees with the event.
                audioTime += 1.0;
                e.audioTime = audioTime;
                e.give(propertyEvent("audio-pts", audioTime, e.current));
            } else if (word == u"pause" || word == u"unpause") {
                // The engine's own pause for want of data. A pause by the user is "hold".
                e.give(propertyEvent("paused-for-cache", word == u"pause", e.current));
            } else if (word == u"held" || word == u"free") {
                // "held KEPT ARRIVAL RATE": the engine's cushion, in seconds
                // and bytes a second; "free": the report that ends its wait.
                const QStringList figures = rest.split(u' ');
                QVariantMap report;
                // A figure left out reads as 0: "held 0.1" reports 0.1 s kept, with no arrival and
                // no rate.
                report.insert(u"kept"_s, figures.value(0).toDouble());
                report.insert(u"arrival"_s, figures.value(1).toDouble());
                report.insert(u"rate"_s, figures.value(2).toDouble());
                report.insert(u"held"_s, word == u"held");
                e.give(propertyEvent("cushion", report, e.current));
            } else if (word == u"filled") {
                e.give(propertyEvent("cache-buffering-state",
                                     QVariant::fromValue<qint64>(rest.toInt()), e.current));
            } else if (word == u"codec") {
                // Sent as UTF-8 bytes and not as a QString, like the metadata values below.
                e.give(propertyEvent("audio-codec-name", rest.toUtf8(), e.current));
            } else if (word == u"meta") {
                QVariantMap map;
                // "icy-name=Radio Zot|icy-br=128,128" makes two entries. A pair is cut at its
                // first '=', so a value may contain more of them.
                for (const QString &pair : rest.split(u'|'))
                    map.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1).toUtf8());
                e.give(propertyEvent("metadata", map, e.current));
            } else if (word == u"eof" || word == u"error") {
                // "eof old": the end of the stream before the last load.
                const bool old = rest.contains(u"old");
                EngineEvent ended = engineEvent(EngineEvent::EndFile, old ? e.previous : e.current);
                ended.endReason = word == u"eof" ? EngineEvent::Eof : EngineEvent::Error;
                // The words after "eof" or "error" are looked for anywhere in the rest, so their
                // order does not matter and they can be combined.
                ended.unknownFormat = rest.contains(u"format");
                ended.noAudioOutput = rest.contains(u"noaudio");
                // "cause=refused": the engine names the cause itself.
                const QString cause = rest.section(u"cause="_s, 1).section(u' ', 0, 0);
                const QList<QPair<QString, FailureCause::Kind>> causes{
                    {u"refused"_s, FailureCause::Refused},
                    {u"host"_s, FailureCause::UnknownHost},
                    {u"timeout"_s, FailureCause::Timeout},
                    {u"ended"_s, FailureCause::Ended}};
                // A word that matches nothing leaves the cause as a new event has it. That is what
                // a plain "error" relies on for an end with no cause named.
                for (const auto &[name, kind] : causes) {
                    if (cause == name)
                        ended.cause.kind = kind;
                }
                // The code follows the four letters: "http404" gives 404.
                if (cause.startsWith(u"http"_s)) {
                    ended.cause.kind = FailureCause::HttpError;
                    ended.cause.httpCode = cause.mid(4).toInt();
                }
                e.give(ended);
            } else if (word == u"wait") {
                // Runs the event loop meanwhile, so the player's timers and sockets go on; a plain
                // sleep would hold them up.
                QTest::qWait(rest.toInt());
            } else if (word == u"engines") {
                // Until that many engines were made.
                QElapsedTimer waited;
                waited.start();
                // Gives up after 5 s without failing here; the comparisons after the script then
                // show what is missing.
                while (engines.size() < rest.toULong() && waited.elapsed() < 5000) {
                    QCoreApplication::processEvents();
                    QThread::msleep(1);
                }
            } else if (word == u"await") {
                // Until the window is told of that state; then at once, before
                // the next timer of the new state can fire.
                QElapsedTimer waited;
                waited.start();
                // Looks at the last letter alone. A state already reached ends the wait at once,
                // and one that was reached and left again is not noticed.
                while (!seen.endsWith(rest) && waited.elapsed() < 5000) {
                    QCoreApplication::processEvents();
                    QThread::msleep(1);
                }
            } else {
                // QFAIL returns from run(), not from the test function: the rest of the script is
                // skipped, and the caller goes on to its comparisons in a test already marked as
                // failed.
                QFAIL(qPrintable(u"unknown step "_s + step));
            }
            // Gives the player its turn after each step, so that the next one meets the state this
            // one led to.
            QCoreApplication::processEvents();
        }
    }

    ScriptedEngine *engine = nullptr; // the newest
    // Every engine made, in order; null once the player let it go.
    std::vector<ScriptedEngine *> engines;
    // Must stay below engine and engines. The factory writes to both, and an engine destroyed with
    // the player sets its place in engines to null. Were engine declared later, its own nullptr
    // would also wipe what the factory had stored.
    RadioPlayer player;
    QString seen; // one letter per PlayStateChange
    QStringList texts;
    double audioTime = 0;
};

// Leads to "CBP": C at the url, B once the file is loaded, P when the sound moves. start and
// restart add no letter.
const QString playsFromStart = u"url http://radio.example/live; start; loaded; restart; sound"_s;

} // namespace

// The player's rules, driven by a scripted engine: each row is what the
// engine and the user do, and what the window then sees.
class TestPlayerStates : public QObject
{
    Q_OBJECT

private slots:
    void machine_data();
    void machine();
    void pause_data();
    void pause();
    void retriesNeverEnd_data();
    void retriesNeverEnd();
    void networkAndWakeTryNow();
    void volumeKeptAcrossStations();
    void cushion_data();
    void cushion();
    void handlerMayDestroyThePlayer();
    void stuckEngineReplaced_data();
    void stuckEngineReplaced();
};

void TestPlayerStates::machine_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("seen"); // S C B P R F, one per PlayStateChange
    QTest::addColumn<QString>("status"); // the last one
    QTest::addColumn<QString>("loads"); // the engine's loads, ' '-separated; "" when not checked

    const QString playing = u"Lecture: radio.example"_s;
    const QString closed
        = u"Flux interrompu — la station a fermé le flux — reconnexion (essai 1) dans 1 s"_s;
    const QString refusedWait
        = u"Station injoignable : connexion refusée — nouvel essai dans 1 s"_s;
    const QString timedOut
        = u"Délai dépassé : aucun son reçu de la station — nouvel essai dans 1 s"_s;
    const QString unknownEnd = u"Station injoignable : échec de l'ouverture du flux"_s;

    QTest::newRow("loaded, restart, sound: playing")
        << playsFromStart << u"CBP"_s << playing << u""_s;
    QTest::newRow("restart without sound is no playing")
        << u"url http://radio.example/live; start; loaded; restart; wait 50"_s << u"CB"_s
        << u"Mise en mémoire tampon…"_s << u""_s;
    // P comes three times because the same state is told again when its text changes, here for the
    // metadata and for the codec. icy-br holds a list, of which a single 128 is shown.
    QTest::newRow("name, codec and bit rate shown")
        << playsFromStart + u"; meta icy-name=Radio Zot|icy-br=128,128|icy-title=Zot; codec mp3"_s
        << u"CBPPP"_s << u"Lecture: Radio Zot (MP3, 128 kbit/s)"_s << u""_s;
    // The share filled stays shown until the sound moves again.
    QTest::newRow("cache empties and fills")
        << playsFromStart + u"; pause; filled 45; unpause; wait 20; sound"_s << u"CBPBBP"_s
        << playing << u""_s;
    // Of the three B after P, the first is the pause, the others 13 and 40. The 0 and the 7 lie
    // below what was shown before and change nothing.
    QTest::newRow("the cache's share never drops back")
        << playsFromStart + u"; pause; filled 13; filled 0; filled 7; filled 40"_s << u"CBPBBB"_s
        << u"Mise en mémoire tampon : 40 %"_s << u""_s;
    // By the time of "unpause" the player waits to reconnect. The event is about the ended stream
    // and must not lead back to playing.
    QTest::newRow("cache clears as the stream ends: no playing")
        << playsFromStart + u"; pause; eof; unpause"_s << u"CBPBR"_s << closed << u""_s;

    // Ends, by cause: after playing, every one is tried again; before, only
    // those that pass by themselves.
    QTest::newRow("closed after playing: reconnect")
        << playsFromStart + u"; eof"_s << u"CBPR"_s << closed << u""_s;
    // The engine's network time-out ends a silent stream as cleanly as a
    // station that closes it.
    QTest::newRow("clean end long after the last sound: a stall")
        << playsFromStart + u"; pause; wait 150; unpause; eof"_s << u"CBPBR"_s
        << u"Flux interrompu — le flux ne transmet plus de son — reconnexion (essai 1) dans 1 s"_s
        << u""_s;
    QTest::newRow("HTTP 404 after playing: reconnect")
        << playsFromStart + u"; error cause=http404"_s << u"CBPR"_s
        << u"Flux interrompu — station introuvable (erreur HTTP 404) — reconnexion (essai 1) "
           "dans 1 s"_s
        << u""_s;
    QTest::newRow("ended after playing, no cause named: reconnect")
        << playsFromStart + u"; error"_s << u"CBPR"_s
        << u"Flux interrompu — station injoignable : échec de l'ouverture du flux — reconnexion "
           "(essai 1) dans 1 s"_s
        << u""_s;
    // R comes twice, once for the wait and once when the new load starts about 40 ms later. A
    // stream that has played stays in this state until the new one is loaded.
    QTest::newRow("reconnected: playing again")
        << playsFromStart + u"; eof; wait 100; start; loaded; restart; sound"_s << u"CBPRRBP"_s
        << playing << u"http://radio.example/live http://radio.example/live"_s;
    // The engine names the cause with the end: told at once.
    QTest::newRow("refused, named with the end")
        << u"url http://radio.example/; start; error cause=refused"_s << u"CR"_s << refusedWait
        << u""_s;
    QTest::newRow("unknown host, named with the end")
        << u"url http://radio.example/; start; error cause=host"_s << u"CR"_s
        << u"Nom d'hôte inconnu : radio.example — nouvel essai dans 1 s"_s << u""_s;
    // F and not R: before any sound a missing station is given up, while the 503 of the next row
    // is tried again. Once the stream has played, a 404 leads to a reconnection as well, as a row
    // above shows.
    QTest::newRow("HTTP 404, named with the end: for good")
        << u"url http://radio.example/; start; error cause=http404"_s << u"CF"_s
        << u"Station introuvable (erreur HTTP 404)"_s << u""_s;
    QTest::newRow("HTTP 503, named with the end: tried again")
        << u"url http://radio.example/; start; error cause=http503"_s << u"CR"_s
        << u"Erreur du serveur (HTTP 503) — nouvel essai dans 1 s"_s << u""_s;
    QTest::newRow("time-out, named with the end")
        << u"url http://radio.example/; start; error cause=timeout"_s << u"CR"_s << timedOut
        << u""_s;
    QTest::newRow("clean end named, after playing: reconnect")
        << playsFromStart + u"; eof cause=ended"_s << u"CBPR"_s << closed << u""_s;
    // The second C is the new try. A station that has not played yet is connecting again, where a
    // lost stream would be reconnecting.
    QTest::newRow("refused, then tried again")
        << u"url http://radio.example/; start; error cause=refused; wait 100"_s << u"CRC"_s
        << u"Connexion à radio.example (essai 1)…"_s
        << u"http://radio.example/ http://radio.example/"_s;
    // The wait of 200 ms is longer than the first retry delay of 40 ms, so a timer left over from
    // the first station would show up as a third load.
    QTest::newRow("a new station ends the waiting")
        << u"url http://radio.example/; start; error cause=refused; url http://other.example/; "
           "wait 200"_s
        << u"CRC"_s << u"Connexion à other.example…"_s
        << u"http://radio.example/ http://other.example/"_s;
    // With no cause named and no sound heard, nothing says that the trouble will pass, so it is
    // not tried again.
    QTest::newRow("no cause named: failed at once")
        << u"url http://radio.example/; start; error"_s << u"CF"_s << unknownEnd << u""_s;
    // "refuse" must come before the url, since the answer is given within load() itself. The text
    // shown is the engine's own.
    QTest::newRow("engine refuses the address")
        << u"refuse; url http://radio.example/"_s << u"CF"_s
        << u"Le lecteur audio refuse l'adresse (paramètre invalide)."_s << u""_s;
    // "await R" stops at the time-out itself. A fixed wait could run on into the retry, which is
    // due 40 ms later.
    QTest::newRow("nothing comes before the deadline")
        << u"url http://radio.example/; start; await R"_s << u"CR"_s << timedOut << u""_s;
    // Its sound output opening on a server that never starts the stream holds
    // the engine itself: no time-out of the station, no MMS over TCP for it.
    QTest::newRow("the engine held past the deadline: a new one opens the station")
        << u"url mms://radio.example/live; start; hang; engines 2"_s << u"CR"_s
        << u"Lecteur audio bloqué — redémarrage…"_s << u"mms://radio.example/live"_s;

    // The sound server gone: waited for, whatever the station.
    QTest::newRow("no audio output")
        << u"url http://radio.example/; start; loaded; error noaudio"_s << u"CBR"_s
        << u"Sortie audio indisponible — nouvel essai dans 1 s"_s << u""_s;
    // A lost sound output has its own schedule, beginning at 30 ms, so 60 ms are enough for the
    // second load.
    QTest::newRow("sound output back: playing again")
        << playsFromStart + u"; error noaudio; wait 60; start; loaded; restart; sound"_s
        << u"CBPRRBP"_s << playing << u"http://radio.example/live http://radio.example/live"_s;

    // A switch: the old stream's last events are none of the new one's.
    QTest::newRow("stale end after a switch")
        << playsFromStart + u"; url http://other.example/; eof old; error old; wait 150"_s
        << u"CBPC"_s << u"Connexion à other.example…"_s
        << u"http://radio.example/live http://other.example/"_s;
    // The eof belongs to the stream that was stopped and must not start a reconnection.
    QTest::newRow("stop") << playsFromStart + u"; stop; eof"_s << u"CBPS"_s << u"Arrêté"_s << u""_s;

    // Playlists.
    QTest::newRow("a playlist's dead first entry: the next one plays")
        << u"url $http/list.m3u; start; error format; wait 300; start; error cause=http404; "
           "start; loaded; restart; sound"_s
        << u"CBP"_s << u"Lecture: 127.0.0.1"_s << u"$http/list.m3u $http/dead $http/stream"_s;
    // A dead entry leads to the next one without a change of state, so R appears once, after the
    // last. The retry then loads the playlist's own address and not /stream.
    QTest::newRow("every entry dead: the station's own address again")
        << u"url $http/list.m3u; start; error format; wait 300; start; error cause=http404; "
           "start; error cause=refused; wait 100"_s
        << u"CRC"_s << u"Connexion à 127.0.0.1 (essai 1)…"_s
        << u"$http/list.m3u $http/dead $http/stream $http/list.m3u"_s;
    // "error format" is what makes the player fetch the address itself. The 300 ms leave time for
    // that request on loopback, and the next "start" belongs to the load of /stream that follows
    // it.
    QTest::newRow("not audio: the playlist fetched and played")
        << u"url $http/list.asx; start; error format; wait 300; start; loaded; restart; sound"_s
        << u"CBP"_s << u"Lecture: 127.0.0.1"_s << u"$http/list.asx $http/stream"_s;
    QTest::newRow("not audio, not a playlist either")
        << u"url $http/page; start; error format; wait 300"_s << u"CF"_s
        << u"Format non reconnu : la station n'envoie pas de son"_s << u"$http/page"_s;
    // The loads hold the playlist alone: the file address must not reach the engine.
    QTest::newRow("playlist naming a local file")
        << u"url $http/local.asx; start; error format; wait 300"_s << u"CF"_s
        << u"Liste de lecture refusée : elle ne désigne aucun flux réseau"_s
        << u"$http/local.asx"_s;
    QTest::newRow("tried again from the station's own address")
        << u"url $http/list.asx; start; error format; wait 300; start; error cause=refused; "
           "wait 100"_s
        << u"CRC"_s << u"Connexion à 127.0.0.1 (essai 1)…"_s
        << u"$http/list.asx $http/stream $http/list.asx"_s;

    // mms://
    QTest::newRow("MMS over HTTP fails: MMS over TCP")
        << u"url mms://radio.example/live; start; error cause=refused"_s << u"CC"_s
        << u"Connexion à radio.example (MMS sur TCP)…"_s
        << u"mms://radio.example/live mmst://radio.example/live"_s;
    // The change to mmst comes at once, with a C of its own, and R only after both have failed.
    // The retry begins with mms again; 60 ms cover its delay of 40.
    QTest::newRow("MMS over TCP fails too: both again")
        << u"url mms://radio.example/live; start; error cause=refused; start; "
           "error cause=refused; wait 60"_s
        << u"CCRC"_s << u"Connexion à radio.example (essai 1)…"_s
        << u"mms://radio.example/live mmst://radio.example/live mms://radio.example/live"_s;
    // The other protocol would need the same host name, so the failure goes straight to the wait,
    // with a single load.
    QTest::newRow("MMS host unknown: no second protocol")
        << u"url mms://radio.example/live; start; error cause=host"_s << u"CR"_s
        << u"Nom d'hôte inconnu : radio.example — nouvel essai dans 1 s"_s
        << u"mms://radio.example/live"_s;

    // Stalls.
    QTest::newRow("stall after playing: reconnect")
        << playsFromStart + u"; await R"_s << u"CBPR"_s
        << u"Flux interrompu — le flux ne transmet plus de son — reconnexion (essai 1) dans 1 s"_s
        << u""_s;
    // Loaded and restarted but silent, so it ends with the text for no sound received, not the one
    // for an interrupted stream.
    QTest::newRow("never any sound: time-out")
        << u"url http://radio.example/; start; loaded; restart; await R"_s << u"CBR"_s << timedOut
        << u""_s;
    // The waits add up to 600 ms, twice the stall time of 300, but no more than 200 lie between
    // two sounds.
    QTest::newRow("sound keeps the stall away")
        << playsFromStart + u"; wait 200; sound; wait 200; sound; wait 200; sound"_s << u"CBP"_s
        << playing << u""_s;
}

// Plays the row's script on a fresh player, then compares the states told, the last text and,
// where the row names them, the engine's loads. The playlist server must be up before the script
// asks for its address.
void TestPlayerStates::machine()
{
    QFETCH(QString, script);
    QFETCH(QString, seen);
    QFETCH(QString, status);
    QFETCH(QString, loads);
    PlaylistServer http;
    QVERIFY(http.isListening());
    Rig rig;
    rig.run(script, http.base());
    QCOMPARE(rig.seen, seen);
    QCOMPARE(rig.player.status(), status);
    // The text at the last change is the player's text now, so no later status went unannounced.
    QCOMPARE(rig.texts.value(rig.texts.size() - 1), status);
    if (!loads.isEmpty()) {
        QStringList expected = loads.replace(u"$http"_s, http.base()).split(u' ');
        for (QString &load : expected)
            load.prepend(u"load "_s);
        // These are the loads of the newest engine. In the row where the engine is replaced they
        // begin with the new engine's first load.
        QCOMPARE(rig.engine->loads(), expected);
    }
    // "Lecture" stands in the text exactly when the state is P. The comparison minds capitals, so
    // "Liste de lecture" does not count, and "Lecteur" is another word.
    for (int i = 0; i < rig.texts.size(); ++i)
        QCOMPARE(rig.texts.at(i).contains(u"Lecture"_s), rig.seen.at(i) == u'P');
}

void TestPlayerStates::pause_data()
{
    QTest::addColumn<QString>("script"); // "hold" pauses, "resume" plays on
    QTest::addColumn<QString>("seen"); // S C B P R F H, one per PlayStateChange
    QTest::addColumn<QString>("engine"); // its loads (l), stops (s), pauses (p), plays (r)
    QTest::addColumn<int>("atLive"); // resumedAtLive

    // 450 ms is longer than the stall time of 300 and shorter than the 600 a pause is kept, so
    // neither may change anything.
    QTest::newRow("paused: silent, and no stall however long")
        << playsFromStart + u"; hold; wait 450"_s << u"CBPH"_s << u"lp"_s << 0;
    // Resuming gives B, not P. The player counts as playing again once the engine's clock has
    // moved.
    QTest::newRow("plays on where it paused, once sound moves")
        << playsFromStart + u"; hold; wait 50; resume; wait 20; sound"_s << u"CBPHBP"_s << u"lpr"_s
        << 0;
    // The s at the end of "lprs" comes with the stall: the engine is told to stop before the wait.
    QTest::newRow("a resume with no sound stalls as any start")
        << playsFromStart + u"; hold; resume; await R"_s << u"CBPHBR"_s << u"lprs"_s << 0;
    QTest::newRow("kept sound played, the stream ends: reconnects")
        << playsFromStart + u"; hold; resume; sound; eof; wait 100; start; loaded; restart; sound"_s
        << u"CBPHBPRRBP"_s << u"lprsl"_s << 0;
    // After 600 ms the stream is stopped while the window goes on showing the pause, so seen has
    // no new letter. Resuming then loads the station again, hence C in place of B.
    QTest::newRow("a pause longer than kept: the stream closed, opened at live")
        << playsFromStart + u"; hold; wait 700; resume; start; loaded; restart; sound"_s
        << u"CBPHCBP"_s << u"lpsl"_s << 1;
    // H stays when the end comes. The end matters at the resume, when the station is loaded again
    // and resumedAtLive is sent.
    QTest::newRow("an end told while paused: nothing kept, opened at live")
        << playsFromStart + u"; hold; eof; resume"_s << u"CBPHC"_s << u"lpsl"_s << 1;
    QTest::newRow("cache events while paused change nothing")
        << playsFromStart + u"; hold; pause; filled 40; unpause; sound"_s << u"CBPH"_s << u"lp"_s
        << 0;
    // There is no p in "lsl": nothing had been loaded that could be kept, so the pause stops the
    // engine. The 400 ms run past the opening deadline of 300, which must not fire during the
    // pause.
    QTest::newRow("paused while connecting: opens at live")
        << u"url http://radio.example/live; start; hold; wait 400; resume"_s << u"CHC"_s << u"lsl"_s
        << 1;
    // The pause comes 20 ms into a retry delay of 40. Had it left the timer running, a second l
    // would follow within the 200 ms. The s is from the end of the stream.
    QTest::newRow("paused while waiting to reconnect: no retry")
        << playsFromStart + u"; eof; wait 20; hold; wait 200"_s << u"CBPRH"_s << u"ls"_s << 0;
    QTest::newRow("a second resume changes nothing")
        << playsFromStart + u"; hold; resume; resume; sound"_s << u"CBPHBP"_s << u"lpr"_s << 0;
    QTest::newRow("a second pause changes nothing")
        << playsFromStart + u"; hold; hold"_s << u"CBPH"_s << u"lp"_s << 0;
    // Stop ends the pause, so the resume after it finds nothing to take up.
    QTest::newRow("stopped while paused")
        << playsFromStart + u"; hold; stop; resume"_s << u"CBPHS"_s << u"lps"_s << 0;
    QTest::newRow("no pause while stopped")
        << playsFromStart + u"; stop; hold"_s << u"CBPS"_s << u"ls"_s << 0;
    // Waking stops the kept stream and leaves the state alone. Resuming then opens the station
    // again, as after a pause that was too long.
    QTest::newRow("woken while paused: still paused, then live")
        << playsFromStart + u"; hold; wake; resume"_s << u"CBPHC"_s << u"lpsl"_s << 1;
    // Plays without a resume. atLive stays 0, as the signal is for a station taken up again and
    // not for a new one.
    QTest::newRow("another station while paused plays it")
        << playsFromStart + u"; hold; url http://other.example/"_s << u"CBPHC"_s << u"lpl"_s << 0;
}

// The pause as a phase of its own: what the window sees, what the engine is
// told, and when the desktop hears that the station skipped to live.
void TestPlayerStates::pause()
{
    QFETCH(QString, script);
    QFETCH(QString, seen);
    QFETCH(QString, engine);
    QFETCH(int, atLive);
    Rig rig;
    QSignalSpy live(&rig.player, &MediaPlayer::resumedAtLive);
    rig.run(script);
    QCOMPARE(rig.seen, seen);
    QString told;
    for (const QString &call : std::as_const(rig.engine->calls)) {
        // Initials tell the commands apart except for pause and play, so play becomes r. The
        // volume is left out because it says nothing about the stream.
        if (!call.startsWith(u"volume"_s))
            told += call == u"play"_s ? u'r' : call.at(0);
    }
    QCOMPARE(told, engine);
    QCOMPARE(live.size(), atLive);
    for (int i = 0; i < rig.texts.size(); ++i) {
        QCOMPARE(rig.texts.at(i).contains(u"Lecture"_s), rig.seen.at(i) == u'P');
        if (rig.seen.at(i) == u'H')
            QCOMPARE(rig.texts.at(i), u"En pause — Play pour reprendre"_s);
    }
}

void TestPlayerStates::retriesNeverEnd_data()
{
    QTest::addColumn<QString>("script"); // the first failure
    QTest::addColumn<QString>("again"); // how each next attempt fails
    QTest::addColumn<bool>("output"); // on the sound output's schedule
    QTest::addColumn<QString>("status"); // after the sixth failure

    const QString refused = u"start; error cause=refused"_s;
    const QString unresolved = u"start; error cause=host"_s;
    // The script makes the first failure and "again" six more, so the text at the end announces
    // try 7.
    QTest::newRow("lost stream") << playsFromStart + u"; "_s + refused << refused << false
                                 << u"Flux interrompu — station injoignable : connexion refusée — "
                                    "reconnexion (essai 7) dans 1 s"_s;
    QTest::newRow("never played, host unknown")
        << u"url http://radio.example/; "_s + unresolved << unresolved << false
        << u"Nom d'hôte inconnu : radio.example — nouvel essai dans 1 s"_s;
    // outputRetry has two entries against three in retry, so a mix-up of the two schedules would
    // show in the delays measured below.
    QTest::newRow("no sound output")
        << u"url http://radio.example/; start; error noaudio"_s << u"start; error noaudio"_s << true
        << u"Sortie audio indisponible — nouvel essai dans 1 s"_s;
}

// However long the cause lasts, the player tries again, and waits at least
// the schedule's delay before each attempt.
void TestPlayerStates::retriesNeverEnd()
{
    QFETCH(QString, script);
    QFETCH(QString, again);
    QFETCH(bool, output);
    QFETCH(QString, status);
    Rig rig;
    const RadioPlayer::Timing timing = quickTiming();
    // retryDelay() is asked for attempts 1 to 6, more than either list has entries, so the loop
    // also covers the tries past its end.
    const QList<int> &schedule = output ? timing.outputRetry : timing.retry;
    rig.run(script);
    QElapsedTimer clock;
    clock.start();
    qint64 failedAt = clock.elapsed();
    int loads = rig.engine->loadCount;
    // Counts up in the body, since a turn that finds no new load is no attempt. The limit of 10 s
    // keeps a player that gave up from holding the test for ever.
    for (int attempt = 1; attempt <= 6 && clock.elapsed() < 10000;) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
        if (rig.engine->loadCount == loads)
            continue;
        const qint64 waited = clock.elapsed() - failedAt;
        const int delay = retryDelay(schedule, attempt);
        // Nine tenths, 36 ms for a delay of 40. failedAt is read after run() has returned, when
        // the player's timer is already going, and Qt's coarse timers may fire a little early.
        QVERIFY2(waited >= delay * 9 / 10,
                 qPrintable(u"attempt %1 after %2 ms"_s.arg(attempt).arg(waited)));
        loads = rig.engine->loadCount;
        // Makes the load just seen fail in the same way, which sets off the next wait.
        rig.run(again);
        failedAt = clock.elapsed();
        ++attempt;
    }
    QCOMPARE(rig.player.status(), status);
    QVERIFY2(!rig.seen.contains(u'F'), qPrintable(rig.seen));
}

void TestPlayerStates::networkAndWakeTryNow()
{
    Rig rig;
    RadioPlayer::Timing slow = quickTiming();
    // With a retry a minute away, a new load in this test can only come from "network" or "wake".
    // Set after the rig has given the player its own short times.
    slow.retry = {60000};
    rig.player.setTiming(slow);
    // The network back: the waiting try now, not after its delay.
    rig.run(playsFromStart + u"; eof; network"_s);
    // The second load, though the delay has hardly begun. The state stays Reconnecting, as the
    // stream had played.
    QCOMPARE(rig.engine->loads().size(), 2);
    QCOMPARE(rig.player.playState(), MediaPlayer::Reconnecting);
    // A try that is still opening when the network comes back started
    // without it: it starts again rather than wait for its time-out.
    rig.run(u"network"_s);
    QCOMPARE(rig.engine->loads().size(), 3);
    QCOMPARE(rig.player.playState(), MediaPlayer::Reconnecting);
    // Nothing waits while a stream plays: the network changes nothing.
    rig.run(u"start; loaded; restart; sound; network"_s);
    QCOMPARE(rig.engine->loads().size(), 3);
    // Woken: the stream is stale, opened again now; stopped, it stays so.
    rig.run(u"wake"_s);
    QCOMPARE(rig.engine->loads().size(), 4);
    // Connecting, not Reconnecting: waking opens the station afresh and does not count as a lost
    // stream.
    QCOMPARE(rig.player.playState(), MediaPlayer::Connecting);
    rig.run(u"stop; wake; network"_s);
    QCOMPARE(rig.engine->loads().size(), 4);
    QCOMPARE(rig.player.status(), u"Arrêté"_s);
}

void TestPlayerStates::cushion_data()
{
    QTest::addColumn<QString>("script"); // "held"/"free KEPT ARRIVAL RATE": see Rig::run
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("status"); // the last one
    QTest::addColumn<QString>("cushions"); // given to the newest engine, in ms

    const QString playing = u"Lecture: radio.example"_s;
    const QString slowly = u"Connexion trop lente pour cette station — mise en mémoire tampon"_s;
    const QString fellBehind = u"Flux interrompu — connexion trop lente : la station a coupé le "
                               "flux — reconnexion (essai 1) dans 1 s"_s;
    // The sound ran dry and came back, the data as fast as the stream.
    const QString refill = u"; held 0 16000 16000; free 1 16000 16000; sound"_s;
    // At 0.9 times the stream's 16000 bytes a second, told by the engine.
    const QString slowRefill = u"; held 0 14400 16000; held 0.5 14400 16000; free 1 14400 "
                               "16000; sound"_s;

    // After C and the B of the loading, 0.25 and 0.5 s of a cushion of 1000 ms are shares of 25
    // and 50 %, one B each.
    QTest::newRow("a stream starts on one second kept")
        << u"url http://radio.example/live; start; loaded; wait 600; held 0.25 16000 16000; "
           "held 0.5 16000 16000; free 1 16000 16000; sound"_s
        << u"CBBBP"_s << playing << u"1000"_s;
    // 400000 bytes a second is 25 times what the stream needs, so the cushion is lowered from 1000
    // to 500 ms and half a second is enough to begin.
    QTest::newRow("a server's burst starts it at once")
        << u"url http://radio.example/live; start; loaded; held 0.5 400000 16000; "
           "free 0.5 400000 16000; sound"_s
        << u"CBBP"_s << playing << u"1000 500"_s;
    // The first 1000 is for the start. The four underruns then ask for 1000, 2000, 4000 and 4000.
    QTest::newRow("underruns close together: 1, 2, 4 s, no higher")
        << playsFromStart + refill + refill + refill + refill << u"CBPBPBPBPBP"_s << playing
        << u"1000 1000 2000 4000 4000"_s;
    // The two waits make 700 ms of steady sound, more than the calm time of 600, so the fourth
    // underrun gets 2000 where the row above gets 4000.
    QTest::newRow("a calm stretch: one step back") << playsFromStart + refill + refill + refill
            + u"; wait 350; sound; wait 350; sound"_s
            + refill << u"CBPBPBPBPBP"_s << playing << u"1000 1000 2000 4000 2000"_s;
    // The third 1000 goes with the new opening. The underrun after it gets 2000, which shows that
    // the reconnection did not forget the one before.
    QTest::newRow("a reconnection starts on one second, the step kept")
        << playsFromStart + refill + u"; eof; wait 100; start; loaded; restart; sound"_s + refill
        << u"CBPBPRRBPBP"_s << playing << u"1000 1000 1000 2000"_s;
    // 0.5 s of the second underrun's 2000 ms is 25 %. Measured against the start's 1000 it would
    // read 50.
    QTest::newRow("the share is of the risen cushion")
        << playsFromStart + refill + u"; held 0.5"_s << u"CBPBPB"_s
        << u"Mise en mémoire tampon : 25 %"_s << u"1000 1000 2000"_s;
    // The engine's own share is of the cushion it had before the player
    // raised it.
    QTest::newRow("with a cushion told, the cache's share is not shown")
        << playsFromStart + refill
            + u"; filled 50; pause; filled 50; held 0.5 16000 16000; filled 50"_s
        << u"CBPBPBB"_s << u"Mise en mémoire tampon : 25 %"_s << u"1000 1000 2000"_s;
    // 0.13 s of one second shows 13 %, the 0 and the 0.07 are below that and give no B, and 0.5
    // shows 50 %.
    QTest::newRow("the share never drops back within a refill")
        << playsFromStart + u"; held 0.13; held 0; held 0.07; held 0.5"_s << u"CBPBB"_s
        << u"Mise en mémoire tampon : 50 %"_s << u"1000 1000"_s;

    // The no-sound deadline.
    QTest::newRow("refilling with data still arriving is no stall")
        << playsFromStart
            + u"; held 0.1; wait 250; held 0.2; wait 250; held 0.3; wait 250; held 0.4; "
              "wait 250; held 0.5; wait 250; held 0.6; wait 250"_s
        << u"CBPBBBBBB"_s << u"Mise en mémoire tampon : 60 %"_s << u"1000 1000"_s;
    // Six waits of 250 ms make 1500, and each rise of the kept seconds gives one more B: with the
    // one for the loading, seven after the C.
    QTest::newRow("a slow start is no time-out either")
        << u"url http://radio.example/live; start; loaded; held 0.1; wait 250; held 0.2; "
           "wait 250; held 0.3; wait 250; held 0.4; wait 250; held 0.5; wait 250; held 0.6; "
           "wait 250"_s
        << u"CBBBBBBB"_s << u"Mise en mémoire tampon : 60 %"_s << u"1000"_s;
    // The second report repeats 0.1 s. Nothing was gained, so it does not put the deadline off,
    // and the text is that of a stream gone silent.
    QTest::newRow("a cushion that stops growing is a stall")
        << playsFromStart + u"; held 0.1; wait 250; held 0.1; await R"_s << u"CBPBR"_s
        << u"Flux interrompu — le flux ne transmet plus de son — reconnexion (essai 1) dans 1 s"_s
        << u"1000 1000"_s;

    // The link named.
    QTest::newRow("slower than the stream over a refill: named at the next")
        << playsFromStart + slowRefill + u"; held 0.3 14400 16000"_s << u"CBPBBPB"_s
        << slowly + u" : 15 %"_s << u"1000 1000 2000"_s;
    // The reports give the engine's rate as 0, so the station's figure has to serve: 128 kbit/s is
    // 16000 bytes a second, and 14400 arriving falls short of it. 0.3 s of 2000 ms is 15 %.
    QTest::newRow("the station's bit rate counts over the engine's")
        << playsFromStart + u"; meta icy-br=128"_s
            + u"; held 0 14400 0; free 1 14400 0; sound; held 0.3 14400 0"_s
        << u"CBPPBPB"_s << slowly + u" : 15 %"_s << u"1000 1000 2000"_s;
    // Nothing arrives at first, then four times the stream's rate. The low figures at the
    // beginning must not be held against the link, so the next refill has the plain text.
    QTest::newRow("a stall, then all it held back: not named") << playsFromStart
            + u"; held 0 0 16000; held 0 0 16000; free 1 64000 16000; sound; "
              "held 0.3 16000 16000"_s << u"CBPBPB"_s << u"Mise en mémoire tampon : 15 %"_s
                                                               << u"1000 1000 2000"_s;
    // 20000 against 16000 is 1.25 times the need, which clears the link named before. The third
    // underrun has a cushion of 4000 ms, of which 0.3 s is 7.5 %, shown as 7.
    QTest::newRow("a refill at a good rate takes the name back") << playsFromStart + slowRefill
            + u"; held 0 20000 16000; free 2 20000 16000; sound; "
              "held 0.3 16000 16000"_s << u"CBPBBPBPB"_s << u"Mise en mémoire tampon : 7 %"_s
                                                                 << u"1000 1000 2000 4000"_s;

    // A drop by the server after a long lag is the link's doing.
    QTest::newRow("dropped once the link was named")
        << playsFromStart + slowRefill + u"; eof cause=ended"_s << u"CBPBBPR"_s << fellBehind
        << u"1000 1000"_s;
    // Two underruns close together suffice for the slow-link text, although the reports gave an
    // arrival equal to the rate.
    QTest::newRow("dropped after underruns close together") << playsFromStart + refill + refill
            + u"; eof"_s << u"CBPBPBPR"_s << fellBehind << u"1000 1000 2000"_s;
    // Three underruns had raised the cushion to 4000 ms, so the new opening begins on 2000 and not
    // on the 1000 of a first start.
    QTest::newRow("opened again after the drop: on the refill's cushion one step down")
        << playsFromStart + refill + refill + refill + u"; eof; wait 100; start; loaded"_s
        << u"CBPBPBPBPRRB"_s << u"Mise en mémoire tampon…"_s << u"1000 1000 2000 4000 2000"_s;
    QTest::newRow("closed after one underrun: the station's doing")
        << playsFromStart + refill + u"; eof"_s << u"CBPBPR"_s
        << u"Flux interrompu — la station a fermé le flux — reconnexion (essai 1) dans 1 s"_s
        << u"1000 1000"_s;
    // Given the cushion it had, then its stream opened again on the
    // start's (one step below the refill's).
    QTest::newRow("a new engine is given the cushion")
        << playsFromStart + refill + refill + u"; hang; engines 2"_s << u"CBPBPBPR"_s
        << u"Lecteur audio bloqué — redémarrage…"_s << u"2000 1000"_s;
}

// The engine's cushion: what it is given, what its reports do to the
// no-sound deadline, and how the status words the refills.
void TestPlayerStates::cushion()
{
    QFETCH(QString, script);
    QFETCH(QString, seen);
    QFETCH(QString, status);
    QFETCH(QString, cushions);
    RadioPlayer::Timing timing = quickTiming();
    // Longer than in quickTiming(): the row for a calm stretch waits 350 ms between sounds, which
    // 300 would take for a stall.
    timing.stall = 1200;
    timing.openDeadline = 5000;
    // Well below stall and openDeadline, so that a hang is put down to the engine before the
    // stream can be blamed for its silence.
    timing.engineAnswer = 300;
    timing.calm = 600;
    timing.startCushion = 1000;
    Rig rig(timing);
    rig.run(script);
    QCOMPARE(rig.seen, seen);
    QCOMPARE(rig.player.status(), status);
    QStringList given;
    // These are the newest engine's cushions. After a replacement the list begins with what the
    // new engine was given.
    for (int cushion : std::as_const(rig.engine->cushions))
        given << QString::number(cushion);
    QCOMPARE(given.join(u' '), cushions);
}

void TestPlayerStates::volumeKeptAcrossStations()
{
    Rig rig;
    rig.run(u"volume 30; url http://radio.example/; start; loaded; volume 250; url "
            "http://other.example/; stop; url http://radio.example/"_s);
    // The whole log, in order. 50 is what the engine is told before the script begins, and 250
    // arrives as 100. No volume is sent again with a load, and changing station takes a load
    // alone, without a stop before it.
    QCOMPARE(rig.engine->calls,
             QStringList({u"volume 50"_s, u"volume 30"_s, u"load http://radio.example/"_s,
                          u"volume 100"_s, u"load http://other.example/"_s, u"stop"_s,
                          u"load http://radio.example/"_s}));
    QCOMPARE(rig.player.settings()->volume(), 100);
}

// The window's handler runs the event loop and may close the window, and the
// player with it, while the player is in the middle of a round of events
// and more wait behind them.
void TestPlayerStates::handlerMayDestroyThePlayer()
{
    // On the heap, because the handler deletes it. The pointer is also the sign that this has
    // happened.
    auto *rig = new Rig;
    // Becomes null when the player is destroyed, so the end can be seen without touching the
    // player.
    QPointer<RadioPlayer> player(&rig->player);
    ScriptedEngine *engine = rig->engine;
    QObject::connect(&rig->player, &MediaPlayer::PlayStateChange, &rig->player, [&](int state) {
        // The event round started below may call this handler again. With a state other than
        // Buffering, or the rig gone, it must not delete a second time.
        if (state != MediaPlayer::Buffering || !rig)
            return;
        engine->give(engineEvent(EngineEvent::PlaybackRestart, engine->current));
        engine->give(propertyEvent("audio-pts", 1.0, engine->current));
        QCoreApplication::processEvents();
        // Destroys the sender inside its own signal. When the emission returns, the player's code
        // must not use its members again.
        delete rig;
        rig = nullptr;
    });
    rig->player.setURL(u"http://radio.example/"_s);
    engine->give(engineEvent(EngineEvent::StartFile, engine->current));
    engine->give(engineEvent(EngineEvent::FileLoaded, engine->current));
    // qWaitFor, not QTRY_*: Qt 6.8's narrow their timeout to int in our code.
    QVERIFY(QTest::qWaitFor([&] { return !player; }, 2000));
    QVERIFY(!rig);
    // Gives events left over from before the end their chance to run, where a late use of the
    // destroyed player could show.
    QTest::qWait(20);
}

void TestPlayerStates::stuckEngineReplaced_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("status"); // the last one
    QTest::addColumn<int>("engines"); // made in all
    QTest::addColumn<QString>("calls"); // on the newest, ',' separated

    const QString url = u"url http://radio.example/live; "_s;
    const QString plays = url + u"start; loaded; restart; sound"_s;
    const QString restarting = u"Lecteur audio bloqué — redémarrage…"_s;
    const QString waiting = u"Lecteur audio bloqué — nouvel essai dans 1 s"_s;
    // What a replacement is told: the user's volume first, then the station, so the sound does not
    // begin at another level.
    const QString reopen = u"volume 70,load http://radio.example/live"_s;
    // The first engine hangs; the second one too, before its stream starts.
    const QString bothStuck = plays + u"; volume 70; hang; engines 2; hang; wait 500"_s;

    // The volume goes to 20 and back to 70 while the engine hangs. The new one is told the last
    // value and not the steps between.
    QTest::newRow("hung while playing: the station on a new engine, at its volume")
        << plays + u"; volume 70; hang; volume 20; volume 70; engines 2"_s << restarting << 2
        << reopen;
    QTest::newRow("and it plays") << plays
            + u"; volume 70; hang; engines 2; start; loaded; restart; sound"_s
                                  << u"Lecture: radio.example"_s << 2 << reopen;
    // The engine does not hang here and acknowledges its commands, but no "start" follows the
    // load. That alone has it replaced.
    QTest::newRow("a stream that never starts")
        << url + u"volume 70; engines 2"_s << restarting << 2 << reopen;
    // The new engine gets the volume and no load, since nothing is to play.
    QTest::newRow("a stop not carried out: replaced, still stopped")
        << plays + u"; volume 70; hang; stop; engines 2"_s << u"Arrêté"_s << 2 << u"volume 70"_s;
    // The stop is in the log although the second engine hangs: a command is noted when it comes,
    // and only its answer is held back.
    QTest::newRow("the new one stuck too: waits, no third one")
        << bothStuck << waiting << 2 << reopen + u",stop"_s;
    QTest::newRow("a station chosen meanwhile waits as well")
        << bothStuck + u"; url http://other.example/; wait 100"_s << waiting << 2
        << reopen + u",stop"_s;
    // "answer 0" lets out the Closed event that the first engine has held since its shutDown().
    // With that one gone, a third may be made, and the calls compared are the third's.
    QTest::newRow("the first one ends: a third one opens the station")
        << bothStuck + u"; answer 0; wait 100"_s << restarting << 3 << reopen;
    QTest::newRow("the first one never ends: still two, however long")
        << bothStuck + u"; wait 1000"_s << waiting << 2 << reopen + u",stop"_s;
    // Once the second engine plays, the silent first one no longer counts, so the second one's
    // hang leads to a third engine instead of the wait of the rows above.
    QTest::newRow("one that never ends is let go once the new one plays: a third next time")
        << plays + u"; volume 70; hang; engines 2; start; loaded; restart; sound; hang; engines 3"_s
        << restarting << 3 << reopen;
    // Index 1 is the second engine. Its answers come out, and the load that follows goes to that
    // same engine, so the count stays at two.
    QTest::newRow("the second one answers again: the station on it at once")
        << bothStuck + u"; answer 1; wait 100"_s << u"Connexion à radio.example…"_s << 2
        << reopen + u",stop,load http://radio.example/live"_s;
}

// The engine stops answering (its sound server hangs): it is left to end by
// itself, and the station goes on with a new one.
void TestPlayerStates::stuckEngineReplaced()
{
    QFETCH(QString, script);
    QFETCH(QString, status);
    QFETCH(int, engines);
    QFETCH(QString, calls);
    RadioPlayer::Timing timing = quickTiming();
    // Only the engine's own deadline in play.
    timing.openDeadline = 5000;
    timing.stall = 1200;
    // Too far off for a script to reach, so a new load here comes from the handling of the engine
    // and not from a retry of the station.
    timing.retry = {60000};
    timing.engineAnswer = 300;
    Rig rig(timing);
    rig.run(script);
    QCOMPARE(rig.player.status(), status);
    QCOMPARE(int(rig.engines.size()), engines);
    QCOMPARE(rig.engine->calls.join(u','), calls);
    // Every engine but the newest was told to go, and never more than one of
    // them is left.
    for (size_t i = 0; i + 1 < rig.engines.size(); ++i) {
        // A null is an engine already destroyed. One still there must have been told to shut down,
        // with no command after that.
        if (rig.engines[i])
            QCOMPARE(rig.engines[i]->calls.last(), u"shutdown"_s);
    }
    // With three engines made, at least one must be gone; with two, both may still exist, the one
    // in use and the one left to end.
    QVERIFY(std::count(rig.engines.begin(), rig.engines.end(), nullptr)
            >= std::ptrdiff_t(rig.engines.size()) - 2);
    // The last volume in each script is 70, and neither a hang nor a replacement may change what
    // the user sees.
    QCOMPARE(rig.player.settings()->volume(), 70);
}

// Timers, sockets and queued calls need an event loop, so a QCoreApplication is made, without a
// GUI.
QTEST_GUILESS_MAIN(TestPlayerStates)
#include "tst_playerstates.moc"
