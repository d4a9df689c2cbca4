// SPDX-License-Identifier: GPL-3.0-or-later
#include "PacketQueue.h"

#include <QTest>
#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace {

// Entries with no packet: the queue counts what it is told each one holds.
PacketQueue::Entry entry(std::size_t bytes, double seconds, std::size_t metadataBytes = 0)
{
    PacketQueue::Entry e;
    e.bytes = bytes;
    e.seconds = seconds;
    e.metadataBytes = metadataBytes;
    return e;
}

struct Push
{
    std::size_t bytes;
    double seconds;
    std::size_t metadataBytes = 0;
};

} // namespace

// Lets QTest store the list in a table column. It stands outside the unnamed namespace because it
// specializes a Qt template.
Q_DECLARE_METATYPE(std::vector<Push>)

class TestPacketQueue : public QObject
{
    Q_OBJECT

private slots:
    void accounting_data();
    void accounting();
    void fullPushWaitsForRoomOrStop();
    void pausedBoundLetsTheReaderOn();
    void aheadRestsUntilABlockIsTaken();
    void waitForReturnsOnceEnoughIsKept();
    void arrivalOverTheLastSeconds_data();
    void arrivalOverTheLastSeconds();
};

void TestPacketQueue::accounting_data()
{
    QTest::addColumn<qulonglong>("boundBytes");
    QTest::addColumn<double>("boundSeconds");
    QTest::addColumn<std::vector<Push>>("pushes");
    QTest::addColumn<int>("taken");
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("full");

    // What the queue counts for an entry beyond its data. The rows use the constant, so they stay
    // right if its value changes.
    const qulonglong per = PacketQueue::perPacket;
    // Together 400 + 400 + 1200 = 2000 bytes and 0.026 + 0.026 + 0.078 = 0.13 s, the sums the rows
    // below start from.
    const std::vector<Push> three{{400, 0.026}, {400, 0.026}, {1200, 0.078}};
    QTest::newRow("empty") << qulonglong(1 << 20) << 30.0 << std::vector<Push>{} << 0
                           << qulonglong(0) << 0.0 << false;
    QTest::newRow("counts each packet's keeping")
        << qulonglong(1 << 20) << 30.0 << three << 0 << 2000 + 3 * per << 0.13 << false;
    // The first entry leaves with its 400 bytes, its keeping and its 0.026 s.
    QTest::newRow("a take gives its share back")
        << qulonglong(1 << 20) << 30.0 << three << 1 << 1600 + 2 * per << 0.104 << false;
    QTest::newRow("all taken reads nothing, no drift")
        << qulonglong(1 << 20) << 30.0 << three << 3 << qulonglong(0) << 0.0 << false;
    // After two pushes the queue holds 800 bytes and two keepings, still under the bound, so the
    // third goes in and takes it over.
    QTest::newRow("full by bytes, overhead included")
        << 2000 + 2 * per << 30.0 << three << 0 << 2000 + 3 * per << 0.13 << true;
    // The third push finds 0.052 s against a bound of 0.1 and is let in, which makes 0.13 s.
    QTest::newRow("full by seconds")
        << qulonglong(1 << 20) << 0.1 << three << 0 << 2000 + 3 * per << 0.13 << true;
    QTest::newRow("room again once taken")
        << 2000 + 2 * per << 30.0 << three << 1 << 1600 + 2 * per << 0.104 << false;
    // Packets with no data still cost their keeping: a stream of empty
    // packets cannot grow the queue without bound.
    QTest::newRow("a title carried counts")
        << qulonglong(1 << 20) << 30.0 << std::vector<Push>{{400, 0.026, 4000}} << 0 << 4400 + per
        << 0.026 << false;
    // Ten keepings meet the bound exactly, and that already counts as full.
    QTest::newRow("empty packets count")
        << qulonglong(10 * per) << 30.0 << std::vector<Push>(10, Push{0, 0.0}) << 0
        << qulonglong(10 * per) << 0.0 << true;
}

// Runs on one thread, so a push that had to wait would block the test for good: a row may reach
// its bounds with its last push, not before.
void TestPacketQueue::accounting()
{
    QFETCH(qulonglong, boundBytes);
    QFETCH(double, boundSeconds);
    QFETCH(std::vector<Push>, pushes);
    QFETCH(int, taken);
    QFETCH(qulonglong, bytes);
    QFETCH(double, seconds);
    QFETCH(bool, full);
    PacketQueue queue({std::size_t(boundBytes), boundSeconds});
    // The last push may make it full: the pushes before it had room.
    for (const Push &push : pushes)
        QVERIFY(queue.push(entry(push.bytes, push.seconds, push.metadataBytes)));
    for (int i = 0; i < taken; ++i) {
        PacketQueue::Entry e;
        QVERIFY(queue.take(e));
    }
    QCOMPARE(qulonglong(queue.bytes()), bytes);
    // The seconds are sums of fractions, so they are compared with a tolerance.
    QVERIFY(qAbs(queue.seconds() - seconds) < 1e-9);
    QCOMPARE(queue.full(), full);
    QCOMPARE(queue.empty(), int(pushes.size()) == taken);
}

void TestPacketQueue::fullPushWaitsForRoomOrStop()
{
    PacketQueue queue({1000, 30.0});
    // 1000 bytes reach the bound of 1000 by themselves, so the next push has to wait.
    QVERIFY(queue.push(entry(1000, 1.0)));
    // The future is declared after the queue and so destroyed before it. Its destructor waits for
    // the thread, which keeps the queue alive for the push.
    auto blocked = std::async(std::launch::async, [&] { return queue.push(entry(10, 0.1)); });
    QVERIFY(blocked.wait_for(200ms) == std::future_status::timeout);
    PacketQueue::Entry e;
    QVERIFY(queue.take(e));
    QVERIFY(blocked.wait_for(2s) == std::future_status::ready);
    QVERIFY(blocked.get());

    // The 10 bytes let in above are still kept. This entry joins them and fills the queue again
    // for the second wait.
    QVERIFY(queue.push(entry(1000, 1.0)));
    auto stopped = std::async(std::launch::async, [&] { return queue.push(entry(10, 0.1)); });
    QVERIFY(stopped.wait_for(200ms) == std::future_status::timeout);
    queue.stop();
    QVERIFY(stopped.wait_for(2s) == std::future_status::ready);
    QVERIFY(!stopped.get());
}

// Nothing is taken here, so setBounds() alone must wake a push that already waits, not just serve
// the next one.
void TestPacketQueue::pausedBoundLetsTheReaderOn()
{
    PacketQueue queue({1000, 30.0});
    QVERIFY(queue.push(entry(1000, 1.0)));
    auto blocked = std::async(std::launch::async, [&] { return queue.push(entry(10, 0.1)); });
    QVERIFY(blocked.wait_for(200ms) == std::future_status::timeout);
    queue.setBounds({40u << 20, 660.0});
    QVERIFY(blocked.wait_for(2s) == std::future_status::ready);
    QVERIFY(blocked.get());
    QVERIFY(!queue.full());
}

void TestPacketQueue::aheadRestsUntilABlockIsTaken()
{
    // The third bound is the number of seconds kept at which pushes rest. Eight entries of 0.25 s
    // reach 2.0.
    PacketQueue queue({1 << 20, 30.0, 2.0});
    for (int i = 0; i < 8; ++i)
        QVERIFY(queue.push(entry(100, 0.25)));
    // Two seconds kept: the next push waits, though there is room.
    auto resting = std::async(std::launch::async, [&] { return queue.push(entry(100, 0.25)); });
    QVERIFY(resting.wait_for(200ms) == std::future_status::timeout);
    PacketQueue::Entry e;
    // Three takes leave 1.25 s: less than the 2.0 that began the rest, but not low enough to end
    // it. The fourth leaves 1.0 s and does.
    for (int i = 0; i < 3; ++i)
        QVERIFY(queue.take(e));
    QVERIFY(resting.wait_for(200ms) == std::future_status::timeout);
    // A whole block taken: it reads on.
    QVERIFY(queue.take(e));
    QVERIFY(resting.wait_for(2s) == std::future_status::ready);
    QVERIFY(resting.get());
    // Paused, it never rests.
    queue.setBounds({40u << 20, 660.0, 0.0});
    // With 0.0 as the third bound these go in from this thread without a wait.
    for (int i = 0; i < 40; ++i)
        QVERIFY(queue.push(entry(100, 0.25)));
    // Five entries were left, 1.25 s, and forty more add 10 s: 11.25 s.
    QVERIFY(queue.seconds() > 10.0);
}

void TestPacketQueue::waitForReturnsOnceEnoughIsKept()
{
    PacketQueue queue({1 << 20, 30.0});
    // Not enough: it waits until its deadline.
    QVERIFY(queue.push(entry(400, 0.5)));
    auto start = PacketQueue::Clock::now();
    queue.waitFor(1.0, start + 150ms);
    // Ten milliseconds of slack against the 150 asked for.
    QVERIFY(PacketQueue::Clock::now() - start >= 140ms);
    // A push that makes enough wakes it long before its deadline.
    auto waiting = std::async(std::launch::async, [&] {
        queue.waitFor(1.0, PacketQueue::Clock::now() + 10s);
        return queue.seconds();
    });
    QVERIFY(waiting.wait_for(100ms) == std::future_status::timeout);
    // 0.5 + 0.6 = 1.1 s, more than the 1.0 waited for.
    QVERIFY(queue.push(entry(400, 0.6)));
    QVERIFY(waiting.wait_for(2s) == std::future_status::ready);
    QVERIFY(waiting.get() >= 1.0);
    // Finished: there is no more to wait for.
    queue.finish();
    start = PacketQueue::Clock::now();
    // 100 s cannot be reached with 1.1 s kept, so finish() is what makes this return early.
    queue.waitFor(100.0, start + 10s);
    QVERIFY(PacketQueue::Clock::now() - start < 1s);
    // True with two entries still queued: it tells that no more will come, not that the queue is
    // empty.
    QVERIFY(queue.finished());
}

void TestPacketQueue::arrivalOverTheLastSeconds_data()
{
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<double>("expected");
    // 16000 bytes pushed at once: over at least a quarter of a second, then
    // over the time since, then forgotten after four seconds.
    QTest::newRow("at once") << 0 << 64000.0;
    // 16000 / 2 = 8000 bytes a second. The row above divides by the floor of 0.25 s and gets
    // 64000.
    QTest::newRow("after 2 s") << 2000 << 8000.0;
    QTest::newRow("after 3.9 s") << 3900 << 16000.0 / 3.9;
    // The pushes have left the window, so the rate is 0 and not 16000 / 5 = 3200.
    QTest::newRow("after 5 s") << 5000 << 0.0;
}

// arrival() is told the time, so the rows look seconds ahead without sleeping.
void TestPacketQueue::arrivalOverTheLastSeconds()
{
    QFETCH(int, afterMs);
    QFETCH(double, expected);
    PacketQueue queue({1 << 20, 30.0});
    QCOMPARE(queue.arrival(PacketQueue::Clock::now()), 0.0);
    const auto pushed = PacketQueue::Clock::now();
    for (int i = 0; i < 4; ++i)
        QVERIFY(queue.push(entry(4000, 0.25)));
    const double got = queue.arrival(pushed + std::chrono::milliseconds(afterMs));
    // The pushes took a moment of their own.
    QVERIFY2(qAbs(got - expected) <= 0.02 * expected + 1.0,
             qPrintable(QStringLiteral("%1 against %2").arg(got).arg(expected)));
}

QTEST_APPLESS_MAIN(TestPacketQueue)
#include "tst_packetqueue.moc"
