#pragma once

#include "FakePlayer.h"
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

// A window over a fake player, as the program makes it with the real one.
struct FormFixture
{
    // prepare is called on the fresh fake before the window uses it.
    // draw stands in for the random draw of the start-up station.
    explicit FormFixture(std::function<void(FakePlayer *)> prepare = {}, RandomDraw draw = {})
    {
        form = std::make_unique<TForm1>(
            [this, prepare](QObject *owner) {
                auto *made = new FakePlayer(owner);
                player = made;
                if (prepare)
                    prepare(made);
                return made;
            },
            nullptr, std::move(draw));
    }

    // Owned by the window: valid while it lives.
    FakePlayer *player = nullptr;
    std::unique_ptr<TForm1> form;
};

// Reads and closes every error report that opens while it exists, as a user
// would, and notes how many were open at once.
class ReportCatcher : public QObject
{
public:
    ReportCatcher()
    {
        m_poll.setInterval(5);
        connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
        m_poll.start();
    }

    struct Report
    {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        Qt::WindowModality modality;
    };
    QList<Report> reports;
    int mostOpenAtOnce = 0;
    // Runs while the first report is open, before it is closed.
    std::function<void()> whileOpen;

private:
    void poll()
    {
        QList<QMessageBox *> open;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                open.append(box);
        }
        mostOpenAtOnce = std::max(mostOpenAtOnce, static_cast<int>(open.size()));
        for (QMessageBox *box : open) {
            if (!box->property("caught").toBool()) {
                box->setProperty("caught", true);
                reports.append(
                    {box->windowTitle(), box->text(), box->icon(), box->windowModality()});
                if (whileOpen) {
                    // Later, from the event loop the report runs, not from here.
                    QTimer::singleShot(0, this, std::exchange(whileOpen, nullptr));
                    m_held = box;
                    m_heldTicks = 0;
                }
            }
            if (box == m_held && ++m_heldTicks < 4)
                continue;
            box->done(QMessageBox::Ok);
        }
    }

    QTimer m_poll;
    QPointer<QMessageBox> m_held;
    int m_heldTicks = 0;
};

// The reports a test of the window expects, in order. A test starts
// expecting none; one nobody expected fails the test instead of leaving it
// waiting on a modal box, and so does a binding of the form description that
// names no real signal or slot (it only warns at run time).
class ExpectedReports
{
public:
    void begin()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
        m_catcher = std::make_unique<ReportCatcher>();
    }

    void end()
    {
        QStringList shown;
        for (const auto &report : m_catcher->reports)
            shown.append(report.text);
        m_catcher.reset();
        const QStringList wanted = std::exchange(expected, {});
        QCOMPARE(shown, wanted);
    }

    ReportCatcher &catcher() { return *m_catcher; }

    QStringList expected;

private:
    std::unique_ptr<ReportCatcher> m_catcher;
};
