// SPDX-License-Identifier: GPL-3.0-or-later
// The window's handlers driven the way a user drives them: clicks and keys
// on the controls, status changes and titles from the player.

#include "UiTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Sends the click to the viewport, because visualItemRect gives its rectangle in viewport
// coordinates. Nothing is scrolled here, so row must be an existing entry that is already in view.
void clickEntry(QListWidget *list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

// Types keys one by one; "\b" is Backspace, "↓" the down arrow.
void typeKeys(QWidget *w, const QString &keys)
{
    // Keys go out back to back with no delay, so a widget that gathers keys into one search sees
    // them as a single quick run of typing.
    for (QChar c : keys) {
        if (c == u'\b')
            QTest::keyClick(w, Qt::Key_Backspace);
        else if (c == u'↓')
            QTest::keyClick(w, Qt::Key_Down);
        else
            QTest::keyClicks(w, QString(c));
    }
}

// A shown window over a fake player, with a title to read.
struct Shown : FormFixture
{
    // qFatal ends the whole run when the window never appears: a failed QVERIFY would only leave
    // this constructor, and the test would go on to click an unexposed window.
    Shown()
    {
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qFatal("window not exposed");
        // The fixture passes no prepare function, so the window was built and shown while
        // currentMedia() still returned null. The item exists from here on.
        player->media = std::make_unique<FakeMedia>();
        player->media->title = u"Mon titre"_s;
    }

    // Looks the controls up afresh at each call and stops the run if one is missing. It
    // dereferences form, so it must not be called once a test has reset the window.
    FormInsides w() { return FormInsides(*form); }

    // The user picks an island, then a station in the list.
    void play(const QString &island, int station)
    {
        // The island comes first because choosing it refills the list, and station is a row of the
        // new list. A test that calls this therefore finds two addresses in urls: the start-up one
        // and the clicked one.
        w().ComboBox1->setCurrentIndex(islandIndex(island));
        clickEntry(w().ListBox1, station);
    }
};

} // namespace

// Each slot pairs with the _data slot of the same name, if there is one, and runs once per data
// row. Qt Test calls init before and cleanup after every such run, so a report nobody expected
// fails the row that caused it. The tests build their own window and fake player, act on the
// controls or raise a status, then compare what the fake recorded with addresses and labels read
// from a separate catalogue.
class TestHandlers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationDisplayName(u"Tavilor"_s); }

    void init() { m_reports.begin(); }
    // Qt Test also calls this after a test function that failed and returned early, so the
    // catcher's polling does not run on into the next row.
    void cleanup() { m_reports.end(); }

    void stepping_data();
    void stepping();
    void stepRightAfterStartUp();
    void everyStationCanStart_data();
    void everyStationCanStart();
    void islandChangeKeepsThePlayingStation();
    void listSelectionDisablesInfo();
    void listActions_data();
    void listActions();
    void volume_data();
    void volume();
    void comboTyping_data();
    void comboTyping();
    void listTyping_data();
    void listTyping();
    void errors_data();
    void errors();
    void status_data();
    void status();
    void nestedStatusChange_data();
    void nestedStatusChange();
    void windowDestroyedInsideStatusHandler();
    void marquee();
    void marqueeKeepsItsPace();
    void titleIsPlainText();
    void titleLineMissing();
    void infoButton();

private:
    // Shared by all rows, but nothing carries over: begin makes a new catcher, and end takes the
    // expected texts out, leaving the list empty for the next row.
    ExpectedReports m_reports;
};

// from and plays are zero-based rows of the island's list. La Réunion has seven stations, so >>
// from 6 wraps to 0 and << from 0 wraps to 6. Ile Maurice has one, so both buttons come back to 0
// and must still play it.
void TestHandlers::stepping_data()
{
    QTest::addColumn<QString>("island");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("plays");
    QTest::addColumn<bool>("info"); // "Info" before the step: it keeps that state

    QTest::newRow("Réunion last >> first") << u"La Réunion"_s << 6 << u">>"_s << 0 << true;
    QTest::newRow("Réunion first << last") << u"La Réunion"_s << 0 << u"<<"_s << 6 << true;
    QTest::newRow("Réunion middle >>") << u"La Réunion"_s << 2 << u">>"_s << 3 << true;
    QTest::newRow("Réunion middle <<") << u"La Réunion"_s << 2 << u"<<"_s << 1 << true;
    QTest::newRow("Maurice >> replays") << u"Ile Maurice"_s << 0 << u">>"_s << 0 << true;
    QTest::newRow("Maurice << replays") << u"Ile Maurice"_s << 0 << u"<<"_s << 0 << true;
    QTest::newRow("Madagascar last >>") << u"Madagascar"_s << 5 << u">>"_s << 0 << true;
    QTest::newRow("Info off stays off >>") << u"La Réunion"_s << 3 << u">>"_s << 4 << false;
    QTest::newRow("Info off stays off <<") << u"Mayotte"_s << 0 << u"<<"_s << 1 << false;
}

void TestHandlers::stepping()
{
    QFETCH(QString, island);
    QFETCH(int, from);
    QFETCH(QString, button);
    QFETCH(int, plays);
    QFETCH(bool, info);

    Shown s;
    s.play(island, from);
    QCOMPARE(s.player->urls.last(), urlOf(island, from));
    // A playing status turns "Info" on; with none yet the click left it off.
    if (info)
        s.player->changeStatus(u"Lecture: en cours"_s);
    QCOMPARE(s.w().btInfo->isEnabled(), info);

    // Comparing sizes shows that the step asked for exactly one address. The last address alone
    // could not tell for Ile Maurice, where the step from 0 to 0 asks for the same one again.
    const qsizetype before = s.player->urls.size();
    QTest::mouseClick(button == u">>" ? s.w().Button1 : s.w().Button2, Qt::LeftButton);
    QCOMPARE(s.player->urls.size(), before + 1);
    QCOMPARE(s.player->urls.last(), urlOf(island, plays));
    // The mixer's name for the stream comes with its address.
    QCOMPARE(s.player->names.last(), labelsOf(island).at(plays));
    QCOMPARE(FormInsides::lesRadios()->GetIndiceEncour(), plays);
    // The buttons move the catalogue's station and leave the highlight where the click put it: in
    // the first row station 0 plays while entry 6 stays highlighted.
    QCOMPARE(s.w().ListBox1->currentRow(), from);
    QCOMPARE(s.w().ListBox1->selectedItems().size(), 1);
    QCOMPARE(s.w().btInfo->isEnabled(), info);
}

// No draw is given to the fixture, so the test cannot know the start-up station in advance. It
// finds it by looking up the first address the player received among the addresses of the current
// island.
void TestHandlers::stepRightAfterStartUp()
{
    Shown s;
    const QString island = FormInsides::lesRadios()->IlesEnCour;
    const int drawn = static_cast<int>([&] {
        QStringList urls;
        for (int i = 0; i < labelsOf(island).size(); ++i)
            urls.append(urlOf(island, i));
        return urls;
    }()
                                           .indexOf(s.player->urls.first()));
    // indexOf gives -1 when the address belongs to no station of the island; without this check
    // the next comparison would use station 0.
    QVERIFY(drawn >= 0);
    QTest::mouseClick(s.w().Button1, Qt::LeftButton);
    QCOMPARE(s.player->urls.last(), urlOf(island, drawn + 1));
    // Start-up highlights nothing, and a step must not add a highlight of its own.
    QVERIFY(s.w().ListBox1->selectedItems().isEmpty());
}

void TestHandlers::everyStationCanStart_data()
{
    QTest::addColumn<QString>("island");
    QTest::addColumn<int>("station");

    // The rows come from the catalogue itself, so a station added there gets its own row without a
    // change here.
    for (const QString &island : cRadio::getLstIles()) {
        const QStringList labels = labelsOf(island);
        // The label goes through "%s" because addRow takes a printf format: a percent sign in a
        // label would otherwise be read as a directive.
        for (int i = 0; i < labels.size(); ++i)
            QTest::addRow("%s", qPrintable(labels.at(i))) << island << i;
    }
}

void TestHandlers::everyStationCanStart()
{
    QFETCH(QString, island);
    QFETCH(int, station);

    // The draw is asked for an island among the chooser's, then for a
    // station among that island's: answering each at its place must start
    // exactly that station.
    QList<int> asked;
    const QList<int> answers{islandIndex(island), station};
    // asked grows before the lookup, so the first call reads answers[0], the second answers[1],
    // and a further one gets -1. For Mayotte's second station the answers are 2 and 1. Both lists
    // are declared before f because the draw refers to them and the window is destroyed first.
    FormFixture f({}, [&](int count) {
        asked.append(count);
        return answers.value(asked.size() - 1, -1);
    });
    // One comparison checks the number of draws, their order and their bounds: 4 islands, then
    // that island's station count, so {4, 2} for Mayotte. The 4 is written out and must follow the
    // chooser if an island is added.
    QCOMPARE(asked, QList<int>({4, static_cast<int>(labelsOf(island).size())}));
    QCOMPARE(FormInsides::lesRadios()->IlesEnCour, island);
    QCOMPARE(listLabels(FormInsides(*f.form).ListBox1), labelsOf(island));
    QCOMPARE(f.player->urls, QStringList{urlOf(island, station)});
    QCOMPARE(f.player->names, QStringList{labelsOf(island).at(station)});
    QCOMPARE(FormInsides::lesRadios()->GetIndiceEncour(), station);
    QVERIFY(FormInsides(*f.form).ListBox1->selectedItems().isEmpty());
}

// Choosing an island refills the list and clears the highlight, but asks the player for nothing
// and leaves the catalogue's station index at 5. The next step counts on from that old index
// within the new island.
void TestHandlers::islandChangeKeepsThePlayingStation()
{
    Shown s;
    s.play(u"Madagascar"_s, 5);
    const qsizetype played = s.player->urls.size();

    s.w().ComboBox1->setCurrentIndex(islandIndex(u"Mayotte"_s));
    QCOMPARE(listLabels(s.w().ListBox1), labelsOf(u"Mayotte"_s));
    QVERIFY(s.w().ListBox1->selectedItems().isEmpty());
    QCOMPARE(s.player->urls.size(), played);
    QCOMPARE(FormInsides::lesRadios()->GetIndiceEncour(), 5);

    // Index 6 on the two stations of Mayotte wraps to the first.
    QTest::mouseClick(s.w().Button1, Qt::LeftButton);
    QCOMPARE(s.player->urls.last(), urlOf(u"Mayotte"_s, 0));
}

void TestHandlers::listSelectionDisablesInfo()
{
    Shown s;
    s.play(u"La Réunion"_s, 1);
    // Turns "Info" on first, so that the click after it has something to switch off; otherwise the
    // check would pass on a button that was off all along.
    s.player->changeStatus(u"Lecture: Ocean"_s);
    QVERIFY(s.w().btInfo->isEnabled());
    clickEntry(s.w().ListBox1, 4);
    QVERIFY(!s.w().btInfo->isEnabled());
    QCOMPARE(s.player->urls.last(), urlOf(u"La Réunion"_s, 4));
    // Clicking the entry already selected plays it again, "Info" off anew.
    s.player->changeStatus(u"Lecture: tonus"_s);
    QVERIFY(s.w().btInfo->isEnabled());
    clickEntry(s.w().ListBox1, 4);
    QVERIFY(!s.w().btInfo->isEnabled());
    // The last two addresses must both be station 4: one from the click that selected the entry,
    // one from the click that repeated it. The count is kept to show that the Ctrl+click below
    // adds none.
    const qsizetype played = s.player->urls.size();
    QCOMPARE(s.player->urls.mid(played - 2), QStringList(2, urlOf(u"La Réunion"_s, 4)));
    // Ctrl+click clears the highlight; no station is chosen by that.
    QTest::mouseClick(s.w().ListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      s.w().ListBox1->visualItemRect(s.w().ListBox1->item(4)).center());
    QVERIFY(s.w().ListBox1->selectedItems().isEmpty());
    QCOMPARE(s.player->urls.size(), played);
    QVERIFY(!s.w().btInfo->isEnabled());
}

// plays lists the stations asked for after the island was chosen, in order, so the start-up
// station is not in it. highlighted is the row still selected at the end, which can differ from
// the station playing.
void TestHandlers::listActions_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QList<int>>("plays");
    QTest::addColumn<int>("highlighted"); // -1: none

    // "click N", "ctrl-click N", "right-click N": a button on entry N;
    // "drag N M": pressed on entry N, released on entry M; ">>": the button;
    // "down", "up": arrow keys; "type X": type-ahead.
    QTest::newRow("click") << QStringList{u"click 2"_s} << QList<int>{2} << 2;
    QTest::newRow("click another entry")
        << QStringList{u"click 2"_s, u"click 5"_s} << QList<int>{2, 5} << 5;
    QTest::newRow("click the highlighted entry again")
        << QStringList{u"click 2"_s, u"click 2"_s} << QList<int>{2, 2} << 2;
    // Station 3 plays while entry 2 keeps the highlight, so the last click changes no selection
    // and must play 2 all the same. A window that listened to selection changes alone would miss
    // it.
    QTest::newRow(">> then click the still highlighted entry")
        << QStringList{u"click 2"_s, u">>"_s, u"click 2"_s} << QList<int>{2, 3, 2} << 2;
    QTest::newRow("ctrl-click clears the highlight, plays nothing")
        << QStringList{u"click 2"_s, u"ctrl-click 2"_s} << QList<int>{2} << -1;
    QTest::newRow("ctrl-click another entry")
        << QStringList{u"click 2"_s, u"ctrl-click 4"_s} << QList<int>{2, 4} << 4;
    QTest::newRow("click after the highlight was cleared")
        << QStringList{u"click 2"_s, u"ctrl-click 2"_s, u"click 2"_s} << QList<int>{2, 2} << 2;
    QTest::newRow("arrow keys") << QStringList{u"click 2"_s, u"down"_s, u"down"_s, u"up"_s}
                                << QList<int>{2, 3, 4, 3} << 3;
    QTest::newRow("arrow past the end moves nothing")
        << QStringList{u"click 6"_s, u"down"_s} << QList<int>{6} << 6;
    // The key o reaches entry 1 and plays it; the click on that same entry then plays it a second
    // time.
    QTest::newRow("type-ahead then click")
        << QStringList{u"type o"_s, u"click 1"_s} << QList<int>{1, 1} << 1;
    // The entry under the release counts: station 3 is asked for, and pressing on entry 2 asks for
    // nothing.
    QTest::newRow("pressed on one entry, released on the next")
        << QStringList{u"drag 2 3"_s} << QList<int>{3} << 3;
    // The press on 4 must not play, and the release on 2 plays it again although it ends
    // highlighted as it began. Station 4 appears nowhere in plays.
    QTest::newRow("dragged back to the highlighted entry")
        << QStringList{u"click 2"_s, u"drag 4 2"_s} << QList<int>{2, 2} << 2;
    QTest::newRow("right click on another entry")
        << QStringList{u"click 2"_s, u"right-click 5"_s} << QList<int>{2, 5} << 5;
}

void TestHandlers::listActions()
{
    QFETCH(QStringList, actions);
    QFETCH(QList<int>, plays);
    QFETCH(int, highlighted);

    const QString island = u"La Réunion"_s;
    Shown s;
    QListWidget *list = s.w().ListBox1;
    s.w().ComboBox1->setCurrentIndex(islandIndex(island));
    // Gives the list the keyboard focus before any key, which makes its first entry the starting
    // point for arrows and type-ahead.
    list->setFocus();
    const qsizetype before = s.player->urls.size();
    for (const QString &action : actions) {
        // Splits at the first space: "drag 4 2" gives "drag" and "4 2", which the drag branch
        // splits again, while "down" leaves arg empty.
        const QString what = action.section(u' ', 0, 0);
        const QString arg = action.section(u' ', 1);
        if (what == u"click" || what == u"ctrl-click")
            QTest::mouseClick(list->viewport(), Qt::LeftButton,
                              what == u"click" ? Qt::NoModifier : Qt::ControlModifier,
                              list->visualItemRect(list->item(arg.toInt())).center());
        else if (what == u"right-click")
            QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                              list->visualItemRect(list->item(arg.toInt())).center());
        else if (what == u"drag") {
            const auto at = [&](int row) {
                return list->visualItemRect(list->item(row)).center();
            };
            QTest::mousePress(list->viewport(), Qt::LeftButton, {},
                              at(arg.section(u' ', 0, 0).toInt()));
            QTest::mouseMove(list->viewport(), at(arg.section(u' ', 1).toInt()));
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {},
                                at(arg.section(u' ', 1).toInt()));
        } else if (what == u">>")
            QTest::mouseClick(s.w().Button1, Qt::LeftButton);
        else if (what == u"down" || what == u"up")
            QTest::keyClick(list, what == u"down" ? Qt::Key_Down : Qt::Key_Up);
        else if (what == u"type")
            QTest::keyClicks(list, arg);
        else
            QFAIL(qPrintable(action));
    }

    // Whatever an action left for the event loop runs before the verdict.
    QCoreApplication::processEvents();
    QStringList expected;
    QStringList names;
    for (int station : plays) {
        expected.append(urlOf(island, station));
        names.append(labelsOf(island).at(station));
    }
    // Whole lists are compared from the size noted before the actions, so an extra, missing or
    // misplaced request fails the row, not just a wrong last station.
    QCOMPARE(s.player->urls.mid(before), expected);
    QCOMPARE(s.player->names.mid(before), names);
    const QList<QListWidgetItem *> selected = list->selectedItems();
    QCOMPARE(selected.isEmpty() ? -1 : list->row(selected.first()), highlighted);
}

// The Right and Left rows expect 51 and 49, so they rest on the bar standing at 50 when the window
// opens and moving by 1 per arrow key.
void TestHandlers::volume_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("volume");
    QTest::newRow("home silences") << int(Qt::Key_Home) << 0;
    QTest::newRow("end is the loudest") << int(Qt::Key_End) << 100;
    QTest::newRow("one step up") << int(Qt::Key_Right) << 51;
    QTest::newRow("one step down") << int(Qt::Key_Left) << 49;
}

void TestHandlers::volume()
{
    QFETCH(int, key);
    QFETCH(int, volume);
    Shown s;
    QTest::keyClick(s.w().TrackVolume, Qt::Key(key));
    QCOMPARE(s.w().TrackVolume->value(), volume);
    QCOMPARE(s.player->fakeSettings.volumes.last(), volume);

    // The bar's range is the player's.
    s.w().TrackVolume->setValue(150);
    // QSlider bounds 150 to its maximum before it reports a change, so the player gets 100. After
    // the End key the bar is already at 100: nothing changes, and the 100 recorded earlier is
    // still the last.
    QCOMPARE(s.player->fakeSettings.volumes.last(), 100);
}

// islandsShown has one entry for each refill of the list, not for each key: the four letters of
// "mada" refill it once, because the last three still fit the item already chosen. selected is the
// chooser's index, -1 when the text matches no item.
void TestHandlers::comboTyping_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("islandsShown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selected");

    QTest::newRow("m completes Madagascar")
        << u"m"_s << QStringList{u"Madagascar"_s} << u"Madagascar"_s << 0;
    QTest::newRow("typing on inside the item")
        << u"mada"_s << QStringList{u"Madagascar"_s} << u"Madagascar"_s << 0;
    QTest::newRow("may moves to Mayotte")
        << u"may"_s << QStringList{u"Madagascar"_s, u"Mayotte"_s} << u"Mayotte"_s << 2;
    QTest::newRow("case ignored, item's case shown")
        << u"LA R"_s << QStringList{u"La Réunion"_s} << u"La Réunion"_s << 3;
    QTest::newRow("i for Ile Maurice")
        << u"i"_s << QStringList{u"Ile Maurice"_s} << u"Ile Maurice"_s << 1;
    QTest::newRow("no item begins so") << u"x"_s << QStringList{} << u"x"_s << -1;
    // The m completes to Madagascar, then x replaces the completed rest. The capital M of the item
    // stays, giving "Mx", and the list keeps Madagascar's stations.
    QTest::newRow("leaving the item") << u"mx"_s << QStringList{u"Madagascar"_s} << u"Mx"_s << -1;
    // Deleting letters leaves the item, so the second a chooses Madagascar anew and the list is
    // refilled a second time.
    QTest::newRow("back into the item after backspace")
        << u"ma\b\ba"_s << QStringList{u"Madagascar"_s, u"Madagascar"_s} << u"Madagascar"_s << 0;
    // The first Down lands on index 0, which holds only if the chooser starts with no current
    // item, whatever island was drawn at start-up.
    QTest::newRow("arrow keys") << u"↓↓"_s << QStringList{u"Madagascar"_s, u"Ile Maurice"_s}
                                << u"Ile Maurice"_s << 1;
}

void TestHandlers::comboTyping()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, islandsShown);
    QFETCH(QString, text);
    QFETCH(int, selected);

    // Declared before s because the lambda connected below writes to it for as long as the
    // window's list lives.
    QStringList shown;
    Shown s;
    const QStringList before = listLabels(s.w().ListBox1);
    // The island is read at the moment the list is reset, so the catalogue must already have moved
    // to the new island when the window clears the list. The other order would record the previous
    // island.
    connect(s.w().ListBox1->model(), &QAbstractItemModel::modelReset, s.w().ListBox1,
            [&] { shown.append(FormInsides::lesRadios()->IlesEnCour); });

    QLineEdit *edit = s.w().ComboBox1->lineEdit();
    s.w().ComboBox1->setFocus();
    // With the old text selected, the first key replaces it instead of being added to its end.
    edit->selectAll();
    typeKeys(s.w().ComboBox1, keys);

    QCOMPARE(shown, islandsShown);
    QCOMPARE(edit->text(), text);
    QCOMPARE(s.w().ComboBox1->currentIndex(), selected);
    // When no island was chosen, the list must still be the one filled at start-up.
    QCOMPARE(listLabels(s.w().ListBox1),
             islandsShown.isEmpty() ? before : labelsOf(islandsShown.last()));
    // Choosing an island plays nothing.
    QCOMPARE(s.player->urls.size(), 1);
}

// clickFirst is -1 for rows that begin with the keyboard alone. plays has one station for each
// change of entry, so letters that stay on the same entry add nothing.
void TestHandlers::listTyping_data()
{
    QTest::addColumn<int>("clickFirst");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QList<int>>("plays");

    // A search starts after the entry that has the keyboard focus (the first
    // one, once the list has it) and goes on while the keys come quickly.
    QTest::newRow("o") << -1 << u"o"_s << QList<int>{1};
    QTest::newRow("RFO, case ignored") << -1 << u"RFO"_s << QList<int>{6};
    // The r is searched for after entry 0 and finds entry 6. With "ru" entry 6 no longer fits, and
    // the search wraps round to entry 0, so two keys play two stations.
    QTest::newRow("ru moves on to Run City") << -1 << u"ru"_s << QList<int>{6, 0};
    QTest::newRow("azot stays on azot radio") << -1 << u"azot"_s << QList<int>{5};
    QTest::newRow("no label begins so") << -1 << u"q"_s << QList<int>{};
    QTest::newRow("arrow after a click") << 2 << u"↓"_s << QList<int>{2, 3};
}

void TestHandlers::listTyping()
{
    QFETCH(int, clickFirst);
    QFETCH(QString, keys);
    QFETCH(QList<int>, plays);

    Shown s;
    s.w().ComboBox1->setCurrentIndex(islandIndex(u"La Réunion"_s));
    const qsizetype before = s.player->urls.size();
    s.w().ListBox1->setFocus();
    if (clickFirst >= 0)
        clickEntry(s.w().ListBox1, clickFirst);
    typeKeys(s.w().ListBox1, keys);

    QStringList expected;
    for (int station : plays)
        expected.append(urlOf(u"La Réunion"_s, station));
    QCOMPARE(s.player->urls.mid(before), expected);
}

// Each row makes one operation fail, performs one action and lists the error boxes that must open.
// The box shows the exception's message with a full stop added: "Adresse refusée" becomes "Adresse
// refusée.".
void TestHandlers::errors_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("reports");

    QTest::newRow("list click swallows") << u"url"_s << u"list"_s << QStringList{};
    QTest::newRow("island change reports")
        << u"catalogue"_s << u"island"_s
        << QStringList{u"Le catalogue des stations n'est pas disponible."_s};
    QTest::newRow(">> reports") << u"url"_s << u">>"_s << QStringList{u"Adresse refusée."_s};
    QTest::newRow("<< reports") << u"url"_s << u"<<"_s << QStringList{u"Adresse refusée."_s};
    QTest::newRow("volume reports")
        << u"volume"_s << u"volume"_s << QStringList{u"Volume refusé."_s};
    QTest::newRow("status read reports")
        << u"status"_s << u"status"_s << QStringList{u"État illisible."_s};
    // The first reading of the status succeeds and the second throws. That second failure opens no
    // box and leaves the status box as it was.
    QTest::newRow("status shown swallows") << u"second status"_s << u"status"_s << QStringList{};
    QTest::newRow("tick reports") << u"title"_s << u"tick"_s << QStringList{u"Titre illisible."_s};
    QTest::newRow("Info reports") << u"title"_s << u"info"_s << QStringList{u"Titre illisible."_s};
}

void TestHandlers::errors()
{
    QFETCH(QString, failing);
    QFETCH(QString, action);
    QFETCH(QStringList, reports);

    Shown s;
    s.w().ComboBox1->setCurrentIndex(islandIndex(u"La Réunion"_s));
    // A playing status turns "Info" on, without which the click of the "info" rows would do
    // nothing. It also starts the timer, which is stopped next.
    s.player->changeStatus(u"Lecture: en cours"_s);
    // A tick of the running timer would read the title too, and in the "title" rows it would add a
    // report that the action did not cause.
    s.w().Timer1->stop();
    const QString memoBefore = s.w().Memo1->toPlainText();

    FakePlayer &p = *s.player;
    p.failURL = failing == u"url";
    p.fakeSettings.failVolume = failing == u"volume";
    p.failStatus = failing == u"status";
    p.media->failTitle = failing == u"title";
    if (failing == u"catalogue")
        FormInsides::dropCatalogue();

    if (action == u"list") {
        clickEntry(s.w().ListBox1, 3);
        // The click switches "Info" off even though the address is then refused.
        QVERIFY(!s.w().btInfo->isEnabled());
    } else if (action == u"island") {
        s.w().ComboBox1->setCurrentIndex(islandIndex(u"Mayotte"_s));
        // The change of island fails without the catalogue, so the list must keep the stations of
        // La Réunion rather than end up empty.
        QCOMPARE(listLabels(s.w().ListBox1), labelsOf(u"La Réunion"_s));
    } else if (action == u">>") {
        QTest::mouseClick(s.w().Button1, Qt::LeftButton);
    } else if (action == u"<<") {
        QTest::mouseClick(s.w().Button2, Qt::LeftButton);
    } else if (action == u"volume") {
        QTest::keyClick(s.w().TrackVolume, Qt::Key_End);
    } else if (action == u"status") {
        if (failing == u"second status")
            // The second reading, after the event loop ran, fails.
            QTimer::singleShot(0, this, [&p] { p.failStatus = true; });
        // The status handler lets the event loop run between its two readings, and the zero timer
        // above sets the flag there, after the first reading succeeded.
        p.changeStatus(u"Connexion"_s);
        QCOMPARE(s.w().Memo1->toPlainText(), memoBefore);
    } else if (action == u"tick") {
        s.form->Timer1Timer();
    } else {
        QTest::mouseClick(s.w().btInfo, Qt::LeftButton);
    }
    // Reports are read and closed as they come; give the last one time.
    // qWaitFor, not QTRY_*: Qt 6.8's narrow their timeout to int in our code.
    (void)QTest::qWaitFor([&] { return m_reports.catcher().reports.size() == reports.size(); },
                          5000);
    QCOMPARE(m_reports.catcher().reports.size(), reports.size());
    // Only the number of reports is checked above. Their texts and order are compared in cleanup,
    // which then empties this list.
    m_reports.expected = reports;
}

// A playing status loses its first nine characters, the length of "Lecture: ", and the title goes
// on the line after the rest: "Lecture: a\r\nb" leaves two lines, 0 and 1, so the title line is 2.
// titleLine and withTitle are not looked at in rows that are not playing.
void TestHandlers::status_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<int>("titleLine");
    QTest::addColumn<QString>("withTitle");

    QTest::newRow("not playing") << u"Connexion à la station…"_s << u"Connexion à la station…"_s
                                 << false << -1 << QString();
    QTest::newRow("letter case counts")
        << u"lecture: radio"_s << u"lecture: radio"_s << false << -1 << QString();
    // \r\n, \r and \n each count as a single break, so this status makes four lines.
    QTest::newRow("line breaks") << u"Échec\r\nServeur\rmuet\nencore"_s
                                 << u"Échec\nServeur\nmuet\nencore"_s << false << -1 << QString();
    QTest::newRow("playing") << u"Lecture: Radio 974"_s << u"Radio 974\n"_s << true << 1
                             << u"Radio 974\nMon titre"_s;
    // The cut is by length, not by where the word stands: nine characters off "En Lecture: x" take
    // "En Lectur" and leave "e: x".
    QTest::newRow("Lecture anywhere")
        << u"En Lecture: x"_s << u"e: x\n"_s << true << 1 << u"e: x\nMon titre"_s;
    QTest::newRow("two lines playing")
        << u"Lecture: a\r\nb"_s << u"a\nb\n"_s << true << 2 << u"a\nb\nMon titre"_s;
    QTest::newRow("nine characters") << u"Lecture: "_s << u"\n"_s << true << 0 << u"Mon titre\n"_s;
    QTest::newRow("seven characters") << u"Lecture"_s << u"\n"_s << true << 0 << u"Mon titre\n"_s;
}

void TestHandlers::status()
{
    QFETCH(QString, status);
    QFETCH(QString, shown);
    QFETCH(bool, playing);
    QFETCH(int, titleLine);
    QFETCH(QString, withTitle);

    Shown s;
    // A first status of two lines shows that the next one replaces the whole box: a leftover line
    // would make the comparison fail.
    s.player->changeStatus(u"Ancien\nétat"_s);
    s.player->changeStatus(status);
    QCOMPARE(s.w().Memo1->toPlainText(), shown);
    QCOMPARE(s.w().btInfo->isEnabled(), playing);
    QCOMPARE(s.w().Timer1->isActive(), playing);
    if (!playing)
        return;
    QCOMPARE(FormInsides::ligneTitre(), titleLine);
    // Within a tick the title fills its line.
    (void)QTest::qWaitFor([&] { return s.w().Memo1->toPlainText() == withTitle; }, 1500);
    QCOMPARE(s.w().Memo1->toPlainText(), withTitle);
}

void TestHandlers::nestedStatusChange_data()
{
    QTest::addColumn<QString>("outer");
    QTest::addColumn<QString>("nested");
    QTest::addColumn<QString>("shown");

    // The outer call decides by the text it read first; when that is not a
    // playing one, it shows the status as it is now: playing, with its title
    // line, never the whole text with no line for the title.
    QTest::newRow("playing meanwhile") << u"Connexion"_s << u"Lecture: Y"_s << u"Y\n"_s;
    // The outer call read "Lecture: A" before the nested one showed "Arrêté". It goes on with its
    // first text, so "A" ends in the box with "Info" and the timer on.
    QTest::newRow("stopped meanwhile") << u"Lecture: A"_s << u"Arrêté"_s << u"A\n"_s;
}

void TestHandlers::nestedStatusChange()
{
    QFETCH(QString, outer);
    QFETCH(QString, nested);
    QFETCH(QString, shown);

    Shown s;
    FakePlayer &p = *s.player;
    QString shownByNested;
    // The zero timer fires while the outer changeStatus is still on the stack, because the
    // window's handler runs the event loop between its readings.
    QTimer::singleShot(0, this, [&] {
        p.changeStatus(nested);
        shownByNested = s.w().Memo1->toPlainText();
    });
    p.changeStatus(outer);
    // The test runs no event loop of its own after the outer call, so a non-empty snapshot proves
    // that the nested change ran inside it.
    QVERIFY(!shownByNested.isEmpty());
    QCOMPARE(s.w().Memo1->toPlainText(), shown);
    QVERIFY(s.w().btInfo->isEnabled());
    QVERIFY(s.w().Timer1->isActive());
}

void TestHandlers::windowDestroyedInsideStatusHandler()
{
    Shown s;
    // The window owns the player, and s.player would be left dangling. This pointer becomes null
    // when the player is destroyed, so it can be checked afterwards.
    const QPointer<FakePlayer> player(s.player);
    // Destroys the window and its player while changeStatus and the handler are still on the
    // stack. Both must return without touching their object, which is why the fake emits as its
    // last step.
    QTimer::singleShot(0, this, [&] { s.form.reset(); });
    s.player->changeStatus(u"Lecture: fin"_s);
    QVERIFY(!s.form);
    QVERIFY(!player);
}

void TestHandlers::marquee()
{
    Shown s;
    QLabel *left = s.w().lblMorvik;
    QLabel *right = s.w().lblMorvik1;
    s.player->changeStatus(u"Connexion"_s);
    // Longer than the timer's 500 ms period, so a timer left running would have moved the labels
    // from their starting places, 6 and 283.
    QTest::qWait(600);
    QVERIFY(!s.w().Timer1->isActive());
    QCOMPARE(left->x(), 6);
    QCOMPARE(right->x(), 283);

    s.player->changeStatus(u"Lecture: x"_s);
    QVERIFY(s.w().Timer1->isActive());
    s.w().Timer1->stop(); // ticks by hand from here

    struct Expected
    {
        int tick, left, right;
    };
    // Each tick moves both labels 10 px to the left: after 21 ticks the left one is at 6 - 210 =
    // -204. The next tick puts it at 290 instead of -214, and the right one jumps in the same way
    // from -197 at tick 49. Entries must be in rising order of tick, since the loop below only
    // counts up.
    const QList<Expected> expected{{1, -4, 273},  {2, -14, 263},  {21, -204, 73}, {22, 290, 63},
                                   {23, 280, 53}, {47, 40, -187}, {48, 30, -197}, {49, 20, 290}};
    int tick = 0;
    for (const Expected &e : expected) {
        while (tick < e.tick) {
            s.form->Timer1Timer();
            ++tick;
        }
        QCOMPARE(QList<int>({left->x(), right->x()}), QList<int>({e.left, e.right}));
    }
    QCOMPARE(left->y(), 334);
}

void TestHandlers::marqueeKeepsItsPace()
{
    // Statuses that come faster than the timer's 500 ms (buffering updates,
    // a restarting stream) must not hold the credit lines still: the timer
    // started by the first playing status goes on at its pace.
    Shown s;
    QLabel *credit = s.w().lblMorvik;
    const int start = credit->x();
    int sent = 0;
    QTimer statuses;
    statuses.setInterval(150);
    connect(&statuses, &QTimer::timeout, this,
            [&] { s.player->changeStatus(u"Lecture: Radio %1"_s.arg(++sent)); });
    statuses.start();
    s.player->changeStatus(u"Lecture: Radio 0"_s);
    // Eight statuses at 150 ms take about 1200 ms, more than two timer periods. If each status
    // restarted the timer, it would never reach 500 ms during that time and the label would not
    // move.
    QVERIFY(QTest::qWaitFor([&] { return sent >= 8; }, 5000));
    statuses.stop();
    // At least one tick of 10 px went by.
    QVERIFY2(credit->x() <= start - 10, qPrintable(u"moved %1 px"_s.arg(start - credit->x())));
}

void TestHandlers::titleIsPlainText()
{
    Shown s;
    // Tags and "&amp;" must appear as typed, and the tab, the line feed, the carriage return and
    // the control character each become one space. The last two give the two spaces at the end of
    // the expected text.
    s.player->media->title = u"<b>Gras</b> &amp; <a href=\"x\">lien</a>\tA\nB\r\u0007"_s;
    s.player->changeStatus(u"Lecture: <i>Radio</i>"_s);
    // Several ticks show that the title overwrites its own line each time instead of being added
    // again.
    for (int i = 0; i < 3; ++i)
        s.form->Timer1Timer();
    QCOMPARE(s.w().Memo1->toPlainText(),
             u"<i>Radio</i>\n<b>Gras</b> &amp; <a href=\"x\">lien</a> A B  "_s);
    // The line feed inside the title must not open a third line, or the status box would no longer
    // match the title line worked out from the status.
    QCOMPARE(s.w().Memo1->document()->blockCount(), 2);
}

void TestHandlers::titleLineMissing()
{
    Shown s;
    s.player->changeStatus(u"Lecture: a\nb"_s);
    QCOMPARE(FormInsides::ligneTitre(), 2);
    // A new stream connects: its one-line status has no line 2 to fill.
    s.player->changeStatus(u"Connexion"_s);
    // The timer is off for a status that is not playing, so the tick is made by hand, with the
    // title line still 2 from the previous stream.
    s.form->Timer1Timer();
    QCOMPARE(s.w().Memo1->toPlainText(), u"Connexion"_s);
    // With no item yet, nothing is written either.
    s.player->changeStatus(u"Lecture: c"_s);
    // currentMedia() now returns null, as it does for a player that has no item yet.
    s.player->media.reset();
    s.form->Timer1Timer();
    QCOMPARE(s.w().Memo1->toPlainText(), u"c\n"_s);
}

void TestHandlers::infoButton()
{
    Shown s;
    // Before any stream played the button is off: clicking does nothing.
    s.player->changeStatus(u"Connexion"_s);
    QTest::mouseClick(s.w().btInfo, Qt::LeftButton);
    QCOMPARE(s.w().Memo1->toPlainText(), u"Connexion"_s);

    s.player->changeStatus(u"Lecture: Radio"_s);
    // With the timer stopped before the new title is set, only the click can bring that title into
    // the box.
    s.w().Timer1->stop();
    s.player->media->title = u"Nouveau titre"_s;
    QTest::mouseClick(s.w().btInfo, Qt::LeftButton);
    QCOMPARE(s.w().Memo1->toPlainText(), u"Radio\nNouveau titre"_s);
}

// Provides main with an application object for the widgets. The moc file is included after it
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same translation
// unit.
QTEST_MAIN(TestHandlers)
#include "tst_handlers.moc"
