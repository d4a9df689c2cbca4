// SPDX-License-Identifier: GPL-3.0-or-later
// Which sound output a stream opens on, with outputs that answer, refuse at
// once (no server there) or never answer (a server there that stalls).
#include "OutputChooser.h"

#include <QTest>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// How an output reacts to ready(). Refuses and Stalls both end in false, but the first returns at
// once and the second uses up the deadline it was given.
enum class Answer { Yes, Refuses, Stalls };

// Opening and writing succeed at once and no sound is made. What the tests read from it is the
// output's index, passed off as the played seconds.
class FakePlayback final : public AudioPlayback
{
public:
    explicit FakePlayback(int output) : m_output(output) { }
    const AudioFormat &format() const override { return m_format; }
    bool open(int, const QByteArray &, Clock::time_point, const std::atomic<bool> &,
              QByteArray &) override
    {
        return true;
    }
    bool write(const void *, std::size_t, const std::atomic<bool> &) override { return true; }
    void drain(const std::atomic<bool> &) override { }
    void kill() override { }
    void setVolume(int) override { }
    void setName(const QByteArray &) override { }
    void setPaused(bool) override { }
    bool started() override { return true; }
    // Tells which output the stream was made on.
    std::optional<double> playedSeconds() override { return double(m_output); }
    double heldSeconds() override { return 0.0; }

private:
    AudioFormat m_format;
    int m_output;
};

class FakeOutput final : public AudioOutput
{
public:
    FakeOutput(int index, const std::vector<Answer> &answers, std::vector<int> &asked)
        : m_index(index), m_answers(answers), m_asked(asked)
    { }
    bool ready(Clock::time_point deadline, const std::atomic<bool> &, QByteArray &why) override
    {
        // Noted before the answer, so an output that refuses or stalls is in the list as well.
        m_asked.push_back(m_index);
        switch (m_answers[std::size_t(m_index)]) {
        case Answer::Yes:
            return true;
        case Answer::Refuses:
            why = "refused";
            return false;
        case Answer::Stalls:
            // Sleeps to the very deadline it was given and does not look at the abort flag, so a
            // row with Stalls takes real time.
            std::this_thread::sleep_until(deadline);
            why = "no answer";
            return false;
        }
        return false;
    }
    void wakeAll() override { }
    std::shared_ptr<AudioPlayback> playback(const AudioFormat &) override
    {
        // The stream carries the output's index with it, so where it was made can still be read
        // once the chooser has handed it out.
        return std::make_shared<FakePlayback>(m_index);
    }

private:
    int m_index;
    // A reference, not a copy: streamStaysOnItsOutput() changes an answer after the first opening,
    // and the next ready() must see it. The vector has to outlive the output.
    const std::vector<Answer> &m_answers;
    // Shared by the outputs of one chooser, which makes it one list in the order of the asking.
    std::vector<int> &m_asked;
};

} // namespace

class TestOutputChooser : public QObject
{
    Q_OBJECT

private slots:
    void choosesWhatAnswers_data();
    void choosesWhatAnswers();
    void streamStaysOnItsOutput();
    void soundServerSetUp_data();
    void soundServerSetUp();
};

void TestOutputChooser::choosesWhatAnswers_data()
{
    QTest::addColumn<std::vector<Answer>>("answers");
    QTest::addColumn<int>("chosen"); // -1: none
    // The exact order of the ready() calls. {0} in the first row also shows that the second output
    // is left alone once the first has answered.
    QTest::addColumn<std::vector<int>>("asked");
    QTest::newRow("the first answers")
        << std::vector<Answer>{Answer::Yes, Answer::Yes} << 0 << std::vector<int>{0};
    QTest::newRow("no server there: the next")
        << std::vector<Answer>{Answer::Refuses, Answer::Yes} << 1 << std::vector<int>{0, 1};
    // Each refusal moves the search on, and the end of the list fails the opening, so 0, 1 and 2
    // are asked once each.
    QTest::newRow("none answers") << std::vector<Answer>{Answer::Refuses, Answer::Refuses,
                                                         Answer::Refuses}
                                  << -1 << std::vector<int>{0, 1, 2};
    // A stalled server is not passed over for the bare sound card.
    QTest::newRow("a server that stalls ends the search")
        << std::vector<Answer>{Answer::Refuses, Answer::Stalls, Answer::Yes} << -1
        << std::vector<int>{0, 1};
}

void TestOutputChooser::choosesWhatAnswers()
{
    QFETCH(std::vector<Answer>, answers);
    QFETCH(int, chosen);
    QFETCH(std::vector<int>, asked);
    std::vector<int> seen;
    // Each lambda copies its index but refers to answers and seen, so both must live as long as
    // the chooser can call a factory.
    std::vector<OutputChooser::Factory> factories;
    for (std::size_t i = 0; i < answers.size(); ++i)
        factories.emplace_back(
            [i, &answers, &seen] { return std::make_shared<FakeOutput>(int(i), answers, seen); });
    auto chooser = std::make_shared<OutputChooser>(std::move(factories));
    const std::atomic<bool> abort{false};
    // playback() gets neither the deadline nor the abort flag that ready() needs. They come in
    // with open(), so the outcome is checked after that call.
    std::shared_ptr<AudioPlayback> playback = chooser->playback(AudioFormat{44100, 2});
    QByteArray why;
    const bool opened
        = playback->open(50, "Radio", Clock::now() + std::chrono::milliseconds(200), abort, why);
    QCOMPARE(opened, chosen >= 0);
    if (opened)
        QCOMPARE(playback->playedSeconds().value_or(-1.0), double(chosen));
    else
        QVERIFY(!why.isEmpty());
    // Checked after a failed opening too: a needless question to an output would not show in the
    // result of open().
    QCOMPARE(seen, asked);
}

// A server that appears later is met at the next opening; the stream
// opened before stays where it is.
void TestOutputChooser::streamStaysOnItsOutput()
{
    std::vector<Answer> answers{Answer::Refuses, Answer::Yes};
    std::vector<int> seen;
    std::vector<OutputChooser::Factory> factories;
    for (std::size_t i = 0; i < answers.size(); ++i)
        factories.emplace_back(
            [i, &answers, &seen] { return std::make_shared<FakeOutput>(int(i), answers, seen); });
    auto chooser = std::make_shared<OutputChooser>(std::move(factories));
    const std::atomic<bool> abort{false};
    QByteArray why;
    std::shared_ptr<AudioPlayback> first = chooser->playback(AudioFormat{44100, 2});
    QVERIFY(first->open(50, "Radio", Clock::now() + std::chrono::seconds(1), abort, why));
    // The fakes refer to this vector, so output 0 answers from here on without a new chooser.
    answers[0] = Answer::Yes;
    std::shared_ptr<AudioPlayback> second = chooser->playback(AudioFormat{44100, 2});
    QVERIFY(second->open(50, "Radio", Clock::now() + std::chrono::seconds(1), abort, why));
    // The numbers are output indices: the first stream still reports 1, the second was made on 0.
    QCOMPARE(first->playedSeconds().value_or(-1.0), 1.0);
    QCOMPARE(second->playedSeconds().value_or(-1.0), 0.0);
}

// The sound card is tried only where neither server's library would find
// a server: an environment (NAME=value) and the sockets that exist.
void TestOutputChooser::soundServerSetUp_data()
{
    // A variable with no entry here reads as empty in the test below.
    QTest::addColumn<QByteArrayList>("environment");
    QTest::addColumn<QByteArrayList>("sockets");
    QTest::addColumn<bool>("setUp");
    // Rows without it must get their answer from a system-wide path or from PULSE_SERVER alone.
    const QByteArray runtime("XDG_RUNTIME_DIR=/run/user/1000");
    QTest::newRow("nothing anywhere") << QByteArrayList{runtime} << QByteArrayList{} << false;
    QTest::newRow("PulseAudio's socket")
        << QByteArrayList{runtime} << QByteArrayList{"/run/user/1000/pulse/native"} << true;
    QTest::newRow("a system-wide PulseAudio")
        << QByteArrayList{} << QByteArrayList{"/run/pulse/native"} << true;
    QTest::newRow("PipeWire's socket")
        << QByteArrayList{runtime} << QByteArrayList{"/run/user/1000/pipewire-0"} << true;
    // The socket that exists has the usual name, but the variable asks for another one, so it must
    // not count.
    QTest::newRow("PipeWire under another name")
        << QByteArrayList{runtime, "PIPEWIRE_REMOTE=other"}
        << QByteArrayList{"/run/user/1000/pipewire-0"} << false;
    QTest::newRow("PipeWire's runtime directory")
        << QByteArrayList{runtime, "PIPEWIRE_RUNTIME_DIR=/tmp/pw"}
        << QByteArrayList{"/tmp/pw/pipewire-0"} << true;
    // libpulse then looks nowhere else.
    QTest::newRow("PULSE_SERVER names a socket that is not there")
        << QByteArrayList{runtime, "PULSE_SERVER=unix:/tmp/none"}
        << QByteArrayList{"/run/user/1000/pulse/native"} << false;
    // Entries are separated by spaces and may carry a prefix in braces. Without {abc} the second
    // one is unix:/tmp/pulse, and that socket exists.
    QTest::newRow("PULSE_SERVER's second entry is there")
        << QByteArrayList{"PULSE_SERVER=unix:/tmp/none {abc}unix:/tmp/pulse"}
        << QByteArrayList{"/tmp/pulse"} << true;
    // No socket is listed and the result is still true: a host cannot be checked by a path, so
    // naming one is enough.
    QTest::newRow("PULSE_SERVER names a host")
        << QByteArrayList{"PULSE_SERVER=tcp:studio:4713"} << QByteArrayList{} << true;
}

void TestOutputChooser::soundServerSetUp()
{
    QFETCH(QByteArrayList, environment);
    QFETCH(QByteArrayList, sockets);
    QFETCH(bool, setUp);
    const auto variable = [&environment](const char *name) {
        // The '=' is part of the prefix, so a longer name with the same beginning does not match.
        // For PULSE_SERVER=unix:/tmp/none the prefix has 13 characters, and unix:/tmp/none is
        // left.
        const QByteArray prefix = QByteArray(name) + '=';
        for (const QByteArray &entry : environment) {
            if (entry.startsWith(prefix))
                return entry.mid(prefix.size());
        }
        // A variable that is not set; one set to nothing reads as empty just the same.
        return QByteArray();
    };
    const auto exists = [&sockets](const QByteArray &path) {
        return sockets.contains(path);
    };
    QCOMPARE(OutputChooser::soundServerSetUp(variable, exists), setUp);
}

QTEST_GUILESS_MAIN(TestOutputChooser)
#include "tst_outputchooser.moc"
