// SPDX-License-Identifier: GPL-3.0-or-later
// A label painted from its picture looks as the label paints itself, after
// whatever changes what it shows, and is painted from the picture once taken.

#include "LabelPicture.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Counts the paints that reach the label's own painting.
class PaintCount : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// A credit line on the window's background, as the form lays it out.
struct Line
{
    QWidget window;
    QLabel *label;

    Line() : label(new QLabel(u"radio@tavilor.org "_s, &window))
    {
        window.resize(285, 40);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(173, 184, 233));
        window.setPalette(palette);
        QFont font = label->font();
        font.setPixelSize(21);
        font.setBold(true);
        font.setItalic(true);
        label->setFont(font);
        label->setGeometry(6, 8, 195, 25);
        label->setTextFormat(Qt::PlainText);
        window.show();
    }

    QImage shot() { return window.grab().toImage(); }
};

using Change = std::function<void(QLabel *)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestLabelPicture : public QObject
{
    Q_OBJECT

private slots:
    void looksAsTheLabel_data();
    void looksAsTheLabel();
};

void TestLabelPicture::looksAsTheLabel_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("unchanged") << Change([](QLabel *) {});
    QTest::newRow("text") << Change([](QLabel *l) { l->setText(u"autre texte"_s); });
    QTest::newRow("font") << Change([](QLabel *l) {
        QFont font = l->font();
        font.setPixelSize(15);
        l->setFont(font);
    });
    QTest::newRow("colour") << Change([](QLabel *l) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        l->setPalette(palette);
    });
    QTest::newRow("disabled") << Change([](QLabel *l) { l->setEnabled(false); });
    QTest::newRow("size") << Change([](QLabel *l) { l->resize(90, 25); });
    QTest::newRow("alignment") << Change([](QLabel *l) { l->setAlignment(Qt::AlignRight); });
}

void TestLabelPicture::looksAsTheLabel()
{
    QFETCH(Change, change);
    Line plain;
    Line pictured;
    auto *painted = new PaintCount;
    painted->setParent(pictured.label);
    pictured.label->installEventFilter(painted);
    new LabelPicture(pictured.label);
    QVERIFY(QTest::qWaitForWindowExposed(&pictured.window));

    QCOMPARE(pictured.shot(), plain.shot());
    QCoreApplication::processEvents();
    painted->count = 0;
    QCOMPARE(pictured.shot(), plain.shot());
    // Taken once, the picture is what paints the label.
    QCOMPARE(painted->count, 0);

    change(plain.label);
    change(pictured.label);
    for (int shot = 0; shot < 3; ++shot) {
        QCOMPARE(pictured.shot(), plain.shot());
        QCoreApplication::processEvents();
    }
}

QTEST_MAIN(TestLabelPicture)
#include "tst_labelpicture.moc"
