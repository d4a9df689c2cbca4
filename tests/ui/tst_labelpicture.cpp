// SPDX-License-Identifier: GPL-3.0-or-later
// A label painted from its picture looks as the label paints itself, after
// whatever changes what it shows, and is painted from the picture once taken.

#include "LabelPicture.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <cstdlib>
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

// The largest difference of a colour channel between two shots of the same
// size. The picture is text blended onto transparency, then onto the
// window: Qt 6.8 rounds that one level away from text blended onto the
// window at once, here and there. A stale or misplaced picture differs by
// far more than that.
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 255;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

constexpr int rounding = 2;

} // namespace

Q_DECLARE_METATYPE(Change)

// The label as it was: its picture must not be taken again.
static void leaveAsIs(QLabel *label)
{
    Q_UNUSED(label);
}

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
    QTest::newRow("unchanged") << Change(leaveAsIs);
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

    QVERIFY(largestDifference(pictured.shot(), plain.shot()) <= rounding);
    QCoreApplication::processEvents();
    painted->count = 0;
    QVERIFY(largestDifference(pictured.shot(), plain.shot()) <= rounding);
    // Taken once, the picture is what paints the label.
    QCOMPARE(painted->count, 0);

    change(plain.label);
    change(pictured.label);
    for (int shot = 0; shot < 3; ++shot) {
        QVERIFY2(largestDifference(pictured.shot(), plain.shot()) <= rounding,
                 qPrintable(u"shot %1 after the change"_s.arg(shot)));
        QCoreApplication::processEvents();
    }
}

QTEST_MAIN(TestLabelPicture)
#include "tst_labelpicture.moc"
