// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioEngine.h"
#include "EngineKeeper.h"

#include <QSignalSpy>
#include <QTest>

using Choice = EngineKeeper::Choice;

Q_DECLARE_METATYPE(Choice)

namespace {

// An engine whose sound server never answers: it takes every command and
// carries out none, and once shut down it never ends.
class DeafEngine final : public AudioEngine
{
public:
    void load(const QString &, int) override { }
    void stop() override { }
    void setVolume(int) override { }
    void requestAudioTime() override { }
    void setStreamName(const QString &) override { }
    void setPaused(bool) override { }
    void setCushion(int) override { }
    void shutDown() override { }
    bool next(EngineEvent &) override { return false; }
};

} // namespace

// Whether the engine in use is kept, replaced or waited for, and the keeper
// holding to it against engines that never answer: no player, no timers of
// a player's.
class TestEngineKeeper : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
    void neverAThirdEngine();
};

void TestEngineKeeper::choose_data()
{
    QTest::addColumn<bool>("answering");
    QTest::addColumn<bool>("abandonedEnding");
    QTest::addColumn<Choice>("choice");

    QTest::newRow("answering") << true << false << Choice::Keep;
    QTest::newRow("answering, the one before still ends") << true << true << Choice::Keep;
    QTest::newRow("stuck, alone") << false << false << Choice::Replace;
    // Never a third engine beside two that do not answer.
    QTest::newRow("stuck, the one before still ends") << false << true << Choice::Wait;
}

void TestEngineKeeper::choose()
{
    QFETCH(bool, answering);
    QFETCH(bool, abandonedEnding);
    QFETCH(Choice, choice);
    QCOMPARE(EngineKeeper::choose(answering, abandonedEnding), choice);
}

void TestEngineKeeper::neverAThirdEngine()
{
    int made = 0;
    EngineKeeper keeper([&made](std::function<void()>) {
        ++made;
        return std::make_unique<DeafEngine>();
    });
    keeper.setDeadlines(EngineDeadlines{50, 50});
    QSignalSpy replaced(&keeper, &EngineKeeper::replaced);
    QSignalSpy stuck(&keeper, &EngineKeeper::stuck);

    keeper.setVolume(50);
    keeper.watch();
    QVERIFY(replaced.wait(2000));
    QCOMPARE(made, 2);
    QCOMPARE(keeper.health(), EngineKeeper::Health::Restarting);

    // The new engine was given the volume, and does not answer either.
    keeper.watch();
    QVERIFY(stuck.wait(2000));
    QCOMPARE(keeper.health(), EngineKeeper::Health::Stuck);
    QVERIFY(!keeper.readyForLoad());
    keeper.watch();
    QTest::qWait(200);
    QCOMPARE(made, 2);
    QCOMPARE(replaced.count(), 1);
}

QTEST_GUILESS_MAIN(TestEngineKeeper)
#include "tst_enginekeeper.moc"
