// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakePlayer.h"
#include "URadio.h"
#include "Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

// What the window keeps to itself, for the tests that read or steer it: its
// controls, found by the names the form description gives them, and the
// state its handlers share.
class FormInsides
{
public:
    explicit FormInsides(TForm1 &form)
        : lblMorvik(control<QLabel>(form, "lblMorvik"))
        , ComboBox1(control<QComboBox>(form, "ComboBox1"))
        , ListBox1(control<QListWidget>(form, "ListBox1"))
        , Memo1(control<QPlainTextEdit>(form, "Memo1"))
        , btInfo(control<QPushButton>(form, "btInfo"))
        , TrackVolume(control<QSlider>(form, "TrackVolume"))
        , Label2(control<QLabel>(form, "Label2"))
        , Timer1(form.Timer1)
        , Button1(control<QPushButton>(form, "Button1"))
        , Button2(control<QPushButton>(form, "Button2"))
        , lblMorvik1(control<QLabel>(form, "lblMorvik1"))
    { }

    QLabel *lblMorvik;
    QComboBox *ComboBox1;
    QListWidget *ListBox1;
    QPlainTextEdit *Memo1;
    QPushButton *btInfo;
    QSlider *TrackVolume;
    QLabel *Label2;
    QTimer *Timer1;
    QPushButton *Button1;
    QPushButton *Button2;
    QLabel *lblMorvik1;

    // The catalogue the window's handlers use; none before the first window.
    static const cRadio *lesRadios() { return TForm1::lesRadios.get(); }
    // As if no window had made one yet.
    static void dropCatalogue() { TForm1::lesRadios.reset(); }
    // The line of the status box that receives the title.
    static qint32 ligneTitre() { return TForm1::ligneTitre; }

private:
    template<typename Control> static Control *control(TForm1 &form, const char *name)
    {
        auto *found = form.findChild<Control *>(QLatin1String(name));
        if (!found)
            qFatal("the window has no %s", name);
        return found;
    }
};

// What the catalogue holds, from a catalogue of the test's own: the labels of
// an island's stations and a station's address.
inline QStringList labelsOf(const QString &island)
{
    cRadio reference;
    return reference.getLstRadioByIle(island);
}

inline QString urlOf(const QString &island, int station)
{
    cRadio reference;
    reference.getLstRadioByIle(island);
    return reference.getUrl(station);
}

// Where an island stands in the chooser.
inline int islandIndex(const QString &island)
{
    return static_cast<int>(cRadio::getLstIles().indexOf(island));
}

inline QStringList listLabels(const QListWidget *list)
{
    QStringList labels;
    for (int i = 0; i < list->count(); ++i)
        labels.append(list->item(i)->text());
    return labels;
}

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
