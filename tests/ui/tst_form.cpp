// SPDX-License-Identifier: GPL-3.0-or-later
// The window as designed and as it starts: its controls, its size lock, its
// first station, and the error report every handler falls back on.

#include "ErrorReport.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSlider>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Built before main(), so getLstIles() must work without a QApplication and without static objects
// of other source files, which may not exist yet.
const QStringList islands = cRadio::getLstIles();
// The trailing blank counts: the captions are compared exactly.
const QString credit = u"radio@tavilor.org "_s;

// Tries each class in turn, as qobject_cast gives null for the wrong one. The slider and the list
// match none and give an empty string, which is what their rows in controls_data() expect.
QString textOf(const QWidget *w)
{
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<const QPushButton *>(w))
        return button->text();
    // In an editable combo box this is the text of the edit field, so it also shows a prompt that
    // is not among the items.
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->currentText();
    if (auto *memo = qobject_cast<const QPlainTextEdit *>(w))
        return memo->toPlainText();
    return {};
}

} // namespace

class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationDisplayName(u"Tavilor"_s); }

    // init() and cleanup() run around each test function and each data row. A test that provokes a
    // report must therefore fill m_reports.expected before it returns, since cleanup() compares it
    // with what was shown and empties it.
    void init() { m_reports.begin(); }
    void cleanup() { m_reports.end(); }

    void controls_data();
    void controls();
    void windowAndSettings();
    void tabOrder();
    void startUp();
    void everyIslandIsDrawn();
    void sizeStaysFixed_data();
    void sizeStaysFixed();
    void reportText_data();
    void reportText();
    void reportBoxOneAtATime();
    void startUpFailure_data();
    void startUpFailure();
    void closingStopsTheSound();

private:
    ExpectedReports m_reports;
};

void TestForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("enabled");

    // Streams the values in the order of the columns above; Qt Test checks their types against the
    // columns at run time, so a new column needs a change here too.
    auto row = [](const char *name, const char *kind, QRect geometry, QString text, int px,
                  bool bold, bool italic, bool enabled) {
        QTest::newRow(name) << QString::fromLatin1(name) << QByteArray(kind) << geometry << text
                            << px << bold << italic << enabled;
    };
    row("Memo1", "QPlainTextEdit", {8, 8, 278, 66}, {}, 11, false, false, true);
    row("Label2", "QLabel", {112, 80, 62, 23}, u"Volume"_s, 19, false, false, true);
    row("TrackVolume", "QSlider", {8, 106, 278, 25}, {}, 11, false, false, true);
    row("btInfo", "QPushButton", {207, 137, 79, 25}, u"Info"_s, 11, false, false, false);
    row("ComboBox1", "QComboBox", {8, 141, 193, 21}, u"choisir l'île"_s, 11, false, false, true);
    row("Button2", "QPushButton", {8, 169, 31, 25}, u"<<"_s, 11, false, false, true);
    row("Button1", "QPushButton", {258, 169, 28, 25}, u">>"_s, 11, false, false, true);
    row("ListBox1", "QListWidget", {8, 200, 278, 125}, {}, 11, false, false, true);
    row("lblMorvik", "QLabel", {6, 334, 195, 25}, credit, 21, true, true, true);
    // Starts at x 283 in a window 285 wide, so only its first 2 pixels lie inside at start-up.
    row("lblMorvik1", "QLabel", {283, 334, 195, 25}, credit, 21, true, true, true);
}

void TestForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, enabled);

    FormFixture f;
    auto *w = f.form->findChild<QWidget *>(name);
    QVERIFY(w);
    // Compares the exact class name, so even a subclass of the expected control fails.
    QCOMPARE(w->metaObject()->className(), kind);
    // findChild() searches at any depth, and the geometry compared next is relative to the parent,
    // so the control must sit directly in the window.
    QCOMPARE(w->parentWidget(), f.form.get());
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(textOf(w), text);
    // QFontInfo describes the font really used, not the one asked for, so the checks below fail on
    // a machine where Tahoma is replaced by another family.
    const QFontInfo font(w->font());
    QCOMPARE(font.family(), u"Tahoma"_s);
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.italic(), italic);
    QCOMPARE(w->isEnabled(), enabled);
    // Text in the system's window-text colour, whatever the backgrounds.
    QCOMPARE(w->palette().color(QPalette::Active, QPalette::WindowText),
             QApplication::palette().color(QPalette::Active, QPalette::WindowText));
}

void TestForm::windowAndSettings()
{
    FormFixture f;
    const FormInsides form(*f.form);
    QCOMPARE(f.form->windowTitle(), u"Tavilor"_s);
    QCOMPARE(f.form->size(), QSize(285, 367));
    QVERIFY(f.form->autoFillBackground());
    QCOMPARE(f.form->palette().color(QPalette::Window), QColor(173, 184, 233));
    QVERIFY(!form.lblMorvik->autoFillBackground());
    QVERIFY(!form.Label2->autoFillBackground());

    QCOMPARE(form.Memo1->palette().color(QPalette::Base), QColor(111, 175, 206));
    QVERIFY(form.Memo1->isReadOnly());
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QCOMPARE(form.TrackVolume->orientation(), Qt::Horizontal);
    QCOMPARE(form.TrackVolume->minimum(), 0);
    QCOMPARE(form.TrackVolume->maximum(), 100);
    QCOMPARE(form.TrackVolume->tickInterval(), 5);
    QCOMPARE(form.TrackVolume->tickPosition(), QSlider::TicksBelow);

    QVERIFY(form.ComboBox1->isEditable());
    QStringList items;
    for (int i = 0; i < form.ComboBox1->count(); ++i)
        items.append(form.ComboBox1->itemText(i));
    QCOMPARE(items, islands);

    QCOMPARE(form.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!form.ListBox1->isSortingEnabled());
    // Must come before the row height check: item(0) is null in an empty list.
    QVERIFY(form.ListBox1->count() > 0);
    QCOMPARE(form.ListBox1->visualItemRect(form.ListBox1->item(0)).height(), 13);

    QVERIFY(form.Timer1);
    QCOMPARE(form.Timer1->interval(), 500);
    QVERIFY(!form.Timer1->isActive());
}

void TestForm::tabOrder()
{
    FormFixture f;
    const FormInsides form(*f.form);
    // Serves only to pick these controls out of the focus chain; its order is not compared, the
    // one of expected is.
    const QList<QWidget *> designed{form.ComboBox1,   form.Memo1,   form.ListBox1, form.btInfo,
                                    form.TrackVolume, form.Button1, form.Button2};
    const QList<QWidget *> expected{form.ComboBox1,   form.ListBox1, form.Memo1,  form.btInfo,
                                    form.TrackVolume, form.Button1,  form.Button2};
    QList<QWidget *> chain;
    QWidget *w = form.ComboBox1;
    // The focus chain is a ring, so a missing control would keep the walk going for ever without
    // the limit of 200 steps.
    for (int guard = 0; guard < 200 && chain.size() < expected.size(); ++guard) {
        if (designed.contains(w) && !chain.contains(w)) {
            // The chain also links widgets that the Tab key skips, so position alone does not
            // prove that Tab reaches the control.
            QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName()));
            chain.append(w);
        }
        w = w->nextInFocusChain();
    }
    QCOMPARE(chain, expected);
    for (QWidget *label :
         {static_cast<QWidget *>(form.Label2), static_cast<QWidget *>(form.lblMorvik)})
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
}

void TestForm::startUp()
{
    FormFixture f;
    const FormInsides form(*f.form);
    QCOMPARE(form.ComboBox1->currentText(), u"choisir l'île"_s);
    QCOMPARE(form.ComboBox1->currentIndex(), -1);
    QCOMPARE(form.TrackVolume->value(), 50);
    QVERIFY(form.ListBox1->selectedItems().isEmpty());
    QCOMPARE(form.ListBox1->currentRow(), -1);

    cRadio reference;
    const QStringList shown = listLabels(form.ListBox1);
    QString island;
    // The window does not tell which island it drew, so the island is recognised by its complete
    // list of labels, in order.
    for (const QString &candidate : islands) {
        if (reference.getLstRadioByIle(candidate) == shown)
            island = candidate;
    }
    QVERIFY2(!island.isEmpty(), qPrintable(shown.join(u", "_s)));

    QVERIFY(f.player);
    QCOMPARE(f.player->urls.size(), 1);
    QStringList islandUrls;
    // getUrl() takes only a station number and answers for the island last asked for. The search
    // above ended on the last candidate, so the right island has to be selected again.
    reference.getLstRadioByIle(island);
    for (int i = 0; i < shown.size(); ++i)
        islandUrls.append(reference.getUrl(i));
    QVERIFY(islandUrls.contains(f.player->urls.first()));
    // One entry means that the volume was set exactly once, to the slider's starting value.
    QCOMPARE(f.player->fakeSettings.volumes, QList<int>{50});
}

void TestForm::everyIslandIsDrawn()
{
    // Each start draws afresh; with four islands, a few hundred starts show
    // every one of them unless some island can never come up.
    cRadio reference;
    QSet<QString> drawn;
    for (int start = 0; start < 400 && drawn.size() < islands.size(); ++start) {
        // The draw happens while the window is built, so each pass needs a new one. If the four
        // islands are equally likely, the chance of missing a given one 400 times is 0.75^400,
        // about 1 in 10^50.
        FormFixture f;
        const QStringList shown = listLabels(FormInsides(*f.form).ListBox1);
        for (const QString &island : islands) {
            if (reference.getLstRadioByIle(island) == shown)
                drawn.insert(island);
        }
    }
    QCOMPARE(drawn.size(), islands.size());
}

void TestForm::sizeStaysFixed_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("drag larger") << u"larger"_s;
    QTest::newRow("drag smaller") << u"smaller"_s;
    QTest::newRow("maximise") << u"maximise"_s;
    QTest::newRow("full screen") << u"fullscreen"_s;
}

void TestForm::sizeStaysFixed()
{
    QFETCH(QString, request);
    FormFixture f;
    TForm1 &form = *f.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (request == u"larger")
        form.resize(400, 500);
    else if (request == u"smaller")
        form.resize(100, 80);
    else if (request == u"maximise")
        form.showMaximized();
    else
        form.showFullScreen();
    // Lets the event loop run, so that the window system's answer to the request has arrived
    // before the sizes are read.
    QTest::qWait(50);
    QCOMPARE(form.size(), QSize(285, 367));
    // The native window is checked as well as the widget, since the two could disagree. Its handle
    // exists only once the window has been shown.
    QCOMPARE(form.windowHandle()->size(), QSize(285, 367));
}

void TestForm::reportText_data()
{
    // A full stop is added when the last character's code is above that of '.', 0x2E. So '4'
    // (0x34) and '?' (0x3F) get one, while ')' (0x29), '!' (0x21) and the blank (0x20) do not.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << u"Adresse refusée"_s << u"Adresse refusée."_s;
    QTest::newRow("digit") << u"Erreur 404"_s << u"Erreur 404."_s;
    QTest::newRow("question mark sorts after") << u"Serveur ?"_s << u"Serveur ?."_s;
    QTest::newRow("full stop") << u"Fin."_s << u"Fin."_s;
    QTest::newRow("exclamation sorts before") << u"Erreur !"_s << u"Erreur !"_s;
    QTest::newRow("closing parenthesis") << u"Erreur (réseau)"_s << u"Erreur (réseau)"_s;
    QTest::newRow("blank") << u"Erreur "_s << u"Erreur "_s;
    // There is no last character to look at, and no lone full stop may appear.
    QTest::newRow("empty") << QString() << QString();
}

void TestForm::reportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorReport::text(message), shown);
}

void TestForm::reportBoxOneAtATime()
{
    bool secondReturned = false;
    // Has to be set before the first show(), which returns only once its box is closed. The
    // catcher holds that box open for a few ticks, so this runs inside the box's event loop while
    // the captured locals are still alive.
    m_reports.catcher().whileOpen = [&] {
        QVERIFY(ErrorReport::isOpen());
        ErrorReport::show(u"Deuxième erreur"_s);
        // Reached only if the second show() returns without waiting. A failed QVERIFY above leaves
        // just the lambda, and the flag then stays false.
        secondReturned = true;
    };
    ErrorReport::show(u"Première erreur"_s);
    QVERIFY(secondReturned);
    QVERIFY(!ErrorReport::isOpen());
    QCOMPARE(m_reports.catcher().mostOpenAtOnce, 1);
    // The second error is dropped, not queued for when the first box closes.
    QCOMPARE(m_reports.catcher().reports.size(), 1);
    QCOMPARE(m_reports.catcher().reports[0].caption, u"Tavilor"_s);
    QCOMPARE(m_reports.catcher().reports[0].icon, QMessageBox::Critical);
    QCOMPARE(m_reports.catcher().reports[0].modality, Qt::ApplicationModal);

    // Once closed, the next error is reported again.
    ErrorReport::show(u"Troisième"_s);
    m_reports.expected = QStringList{u"Première erreur."_s, u"Troisième."_s};
}

void TestForm::startUpFailure_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("listFilled");
    QTest::addColumn<QList<int>>("volumes");
    // The rows follow the order of start-up: player, station list, address, volume. Without a
    // player the list stays empty; a refused address ends the start before the volume is set, and
    // a refused volume is never recorded by the fake.
    QTest::newRow("no player") << u"player"_s << u"Sortie audio absente."_s << false
                               << QList<int>{};
    QTest::newRow("address refused") << u"url"_s << u"Adresse refusée."_s << true << QList<int>{};
    QTest::newRow("volume refused") << u"volume"_s << u"Volume refusé."_s << true << QList<int>{};
}

void TestForm::startUpFailure()
{
    QFETCH(QString, failing);
    QFETCH(QString, report);
    QFETCH(bool, listFilled);
    QFETCH(QList<int>, volumes);

    // Copied out of the block below, because the window and its player no longer exist after it.
    QList<int> volumesSet;
    bool listWasFilled = false;
    {
        std::unique_ptr<TForm1> form;
        QPointer<FakePlayer> player;
        // The constructor has to catch the PlayerError itself and report it; if it let it through,
        // there would be no window to show.
        form = std::make_unique<TForm1>([&](QObject *owner) -> MediaPlayer * {
            if (failing == u"player")
                throw PlayerError(u"Sortie audio absente"_s);
            auto *made = new FakePlayer(owner);
            // The flags must be set before the fake is returned, as the window uses it during its
            // own construction.
            made->failURL = failing == u"url";
            made->fakeSettings.failVolume = failing == u"volume";
            player = made;
            return made;
        });
        // The window opens with what the steps before the failure set up.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const FormInsides insides(*form);
        listWasFilled = insides.ListBox1->count() > 0;
        // Null when the factory threw, in which case volumesSet stays empty as the row expects.
        if (const FakePlayer *made = player.data())
            volumesSet = made->fakeSettings.volumes;
        QCOMPARE(insides.TrackVolume->value(), 50);
        QCOMPARE(insides.ComboBox1->currentText(), u"choisir l'île"_s);
    }
    m_reports.expected = QStringList{report};
    QCOMPARE(listWasFilled, listFilled);
    QCOMPARE(volumesSet, volumes);
}

void TestForm::closingStopsTheSound()
{
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    // Shows that the single stop counted after close() comes from closing and not from start-up.
    QCOMPARE(f.player->stops, 0);
    f.form->close();
    QCOMPARE(f.player->stops, 1);

    // QPointer turns null when its object is destroyed, whereas the plain pointer in the fixture
    // would dangle after the reset. That is how the test sees that the timer and the player go
    // with the window.
    const QPointer<QTimer> timer(f.form->Timer1);
    const QPointer<FakePlayer> player(f.player);
    f.form.reset();
    QVERIFY(!timer);
    QVERIFY(!player);
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
