// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "ComboAutoComplete.h"
#include "ErrorReport.h"
#include "Fonts.h"
#include "LabelPicture.h"
#include "MediaPlayer.h"
#include "TitleLine.h"
#include "ui_Unit1.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <chrono>
#include <random>

std::unique_ptr<cRadio> TForm1::lesRadios;
qint32 TForm1::ligneTitre = 0;

namespace {

const QSize clientSize(285, 367);

// Where a credit label goes once it has left the window: just beyond the
// right edge, so that it slides in again from there.
constexpr int marqueeRestart = 290;
constexpr int marqueeStep = 10;

// Made on first use: a generator built before main() could fail where no
// handler can report it.
std::mt19937 &randomGenerator()
{
    static std::mt19937 generator;
    return generator;
}

int randomBelow(int count)
{
    std::uniform_int_distribution<int> draw(0, count - 1);
    return draw(randomGenerator());
}

// Every row of the station list is as high as the design says, whatever the
// style would make of the font.
class FixedHeightDelegate : public QStyledItemDelegate
{
public:
    FixedHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), m_height(height)
    { }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

// The status box counts its lines the way a classic multi-line edit does:
// an empty box holds none, and an empty last line after a final line break
// is not counted.
int memoLineCount(const QPlainTextEdit *memo)
{
    const QTextDocument *doc = memo->document();
    const int blocks = doc->blockCount();
    return doc->lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

// Appends a line, as a classic edit does: the text goes into the empty last
// line if there is one, or after a line break at the end.
void memoAddLine(QPlainTextEdit *memo, const QString &line)
{
    QTextDocument *doc = memo->document();
    const QTextBlock last = doc->lastBlock();
    QTextCursor cursor(doc);
    if (last.length() <= 1) {
        cursor.setPosition(last.position());
        cursor.insertText(line + QLatin1Char('\n'));
    } else {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QLatin1Char('\n') + line);
    }
}

// Replaces the text of line index; a line that does not exist is left alone.
void memoPutLine(QPlainTextEdit *memo, int index, const QString &line)
{
    const QTextBlock block = memo->document()->findBlockByNumber(index);
    // The title is put back twice a second and mostly unchanged: an edit
    // would lay out and repaint the whole box each time for nothing.
    if (!block.isValid() || block.text() == line)
        return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(line);
}

// Line breaks of every convention become the box's own.
QString normalisedLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Lets Qt deliver everything that is waiting, and what arrives meanwhile,
// until nothing is left.
void dispatchWaitingEvents()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    while (dispatcher && dispatcher->processEvents(QEventLoop::AllEvents)) { }
}

} // namespace

cRadio &TForm1::catalogue()
{
    if (!lesRadios)
        throw PlayerError(QStringLiteral("Le catalogue des stations n'est pas disponible"));
    return *lesRadios;
}

TForm1::TForm1(PlayerFactory makePlayer, QWidget *parent, RandomDraw draw)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , m_makePlayer(std::move(makePlayer))
    , m_draw(std::move(draw))
{
    if (!m_draw) {
        randomGenerator().seed(static_cast<std::mt19937::result_type>(
            std::chrono::system_clock::now().time_since_epoch().count()));
        m_draw = randomBelow;
    }

    registerDesignFonts();

    ui->setupUi(this);
    // uic selects "no item" after writing the texts, which empties the combo
    // box's text field; the texts go in once more.
    ui->retranslateUi(this);

    // The form description gives character heights in pixels, which Qt's
    // designer format cannot say; each widget carries its own as a property.
    for (QWidget *w : QList<QWidget *>{this} + findChildren<QWidget *>()) {
        const QVariant pixels = w->property("fontPixelSize");
        if (pixels.isValid()) {
            QFont font = w->font();
            font.setPixelSize(pixels.toInt());
            w->setFont(font);
        }
    }
    for (QLabel *credit : {ui->lblMorvik, ui->lblMorvik1})
        new LabelPicture(credit);
    ui->ListBox1->setItemDelegate(
        new FixedHeightDelegate(ui->ListBox1->property("itemHeight").toInt(), ui->ListBox1));
    ui->ListBox1->viewport()->installEventFilter(this);
    new ComboAutoComplete(ui->ComboBox1);
    nameChooserField();

    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

    connect(ui->TrackVolume, &QSlider::valueChanged, this, &TForm1::volumeChanged);
    connect(ui->Memo1, &QPlainTextEdit::textChanged, this, &TForm1::statusBoxChanged);

    runHandler([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    FormDestroy();
}

// The island chooser is an editable combo box: on Linux its accessible name
// is the text in its field, and the focus goes into the field itself. The
// field gets the chooser's name and description, so that "Île" is what is
// heard when the chooser is reached.
void TForm1::nameChooserField()
{
    if (QLineEdit *field = ui->ComboBox1->lineEdit()) {
        field->setAccessibleName(ui->ComboBox1->accessibleName());
        field->setAccessibleDescription(ui->ComboBox1->accessibleDescription());
    }
}

void TForm1::FormCreate()
{
    wmPlayer = m_makePlayer(this);
    connect(wmPlayer, &MediaPlayer::PlayStateChange, this,
            &TForm1::WindowsMediaPlayer1PlayStateChange);

    lesRadios = std::make_unique<cRadio>();

    const QString ile = ui->ComboBox1->itemText(m_draw(ui->ComboBox1->count()));

    fillStationList(ile);

    playStation(lesRadios->getUrl(m_draw(ui->ListBox1->count())));

    wmPlayer->settings()->setVolume(50);
    ui->TrackVolume->setValue(50);
}

void TForm1::FormDestroy()
{
    delete Timer1;
    Timer1 = nullptr;
    // The player goes with the window's children, after this window's own
    // parts are gone: it must not call back into them on its way out.
    if (wmPlayer)
        disconnect(wmPlayer, nullptr, this, nullptr);
}

bool TForm1::FormCanResize(const QSize &requested) const
{
    return requested == clientSize;
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Maximising or going full screen would change the size: refused.
    if (event->type() == QEvent::WindowStateChange
        && (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // A press that moved the highlight and a release away from that entry
    // (a hand that slipped, a drag) make no click, yet the list highlights a
    // new entry: once the list has taken the release, that entry plays,
    // unless a click played it meanwhile.
    if (watched == ui->ListBox1->viewport() && event->type() == QEvent::MouseButtonRelease
        && m_listMovedByPress) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_listMovedByPress)
                    ListBox1Click();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The minimum and maximum sizes ask the window manager to keep the size;
    // one that does not listen is answered here.
    if (!FormCanResize(size()))
        resize(clientSize);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The sound ends with the window, even while a server keeps the player
    // waiting.
    if (wmPlayer) {
        try {
            wmPlayer->stop();
        } catch (...) {
            // Closing goes on whatever the player says.
        }
    }
    QWidget::closeEvent(event);
}

MediaPlayer &TForm1::player() const
{
    if (!wmPlayer)
        throw PlayerError(QStringLiteral("Le lecteur multimédia n'est pas disponible"));
    return *wmPlayer;
}

std::optional<tRadioIle> TForm1::playingStation() const
{
    // Found by the address the player holds, not by the list: after the user
    // picks another island, the station still heard belongs to the previous
    // one.
    return catalogue().getRadioByUrl(player().URL());
}

int TForm1::volume() const
{
    return ui->TrackVolume->value();
}

void TForm1::setVolume(int volume)
{
    ui->TrackVolume->setValue(volume);
}

QString TForm1::currentTitle() const
{
    const MediaItem *media = player().currentMedia();
    return media ? titleLine(media->getItemInfo(QStringLiteral("Title"))) : QString();
}

std::optional<tRadioIle> TForm1::stationBeside(int by) const
{
    // Worked out on a copy: asking must not move the catalogue's index.
    cRadio probe = catalogue();
    return probe.getRadioByUrl(probe.getUrl(probe.GetIndiceEncour() + by));
}

std::optional<tRadioIle> TForm1::stepStation(int by)
{
    return catalogue().getRadioByUrl(catalogue().getUrl(catalogue().GetIndiceEncour() + by));
}

void TForm1::fillStationList(const QString &ile)
{
    // Filling the list is not the user picking a station: no signal of it
    // may reach ListBox1Click.
    const QSignalBlocker quiet(ui->ListBox1);
    const QStringList labels = catalogue().getLstRadioByIle(ile);
    ui->ListBox1->clear();
    ui->ListBox1->addItems(labels);
    emit stationsChanged();
}

// Only the window knows the catalogue: it tells the player what the
// desktop's mixer should call the stream, beside the address.
void TForm1::playStation(const QString &url)
{
    const std::optional<tRadioIle> station = catalogue().getRadioByUrl(url);
    player().setStationName(station ? station->radio.lib : QString());
    player().setURL(url);
}

void TForm1::ComboBox1Change()
{
    runHandler([this] {
        if (ui->ComboBox1->currentIndex() < 0)
            return;
        fillStationList(ui->ComboBox1->itemText(ui->ComboBox1->currentIndex()));
    });
}

void TForm1::ListBox1Click()
{
    // Both a click and a change of selection land here. A mouse press that
    // moves the highlight is the first half of a click, and the click that
    // follows on release plays the entry: playing at the press as well would
    // open the station twice for one click. A change with no button held
    // (arrow keys, type-ahead) has no click to follow, so it plays now.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        m_listMovedByPress = true;
        return;
    }
    m_listMovedByPress = false;
    // Ctrl+click on the highlighted entry clears the selection: that is no
    // station chosen, and must not replay one.
    if (ui->ListBox1->selectedItems().isEmpty())
        return;
    try {
        ui->btInfo->setEnabled(false);
        const QString url = catalogue().getUrl(ui->ListBox1->currentRow());
        playStation(url);
    } catch (...) {
        // A station that cannot be played shows nothing; "Info" stays off.
    }
}

void TForm1::Button1Click()
{
    runHandler([this] {
        const QString url = catalogue().getUrl(catalogue().GetIndiceEncour() + 1);
        playStation(url);
    });
}

void TForm1::Button2Click()
{
    runHandler([this] {
        const QString url = catalogue().getUrl(catalogue().GetIndiceEncour() - 1);
        playStation(url);
    });
}

void TForm1::TrackVolumeChange()
{
    runHandler([this] { player().settings()->setVolume(ui->TrackVolume->value()); });
}

void TForm1::WindowsMediaPlayer1PlayStateChange(int NewState)
{
    Q_UNUSED(NewState)

    QString etat;
    bool read = false;
    runHandler([&] {
        etat = player().status();
        read = true;
    });
    if (!read)
        return;

    // Whatever waits runs now: ticks, clicks, further status changes (this
    // handler again among them), even the window's destruction. Nothing of
    // the window may be touched afterwards unless it is known to be alive.
    const QPointer<TForm1> self(this);
    const QPointer<QPlainTextEdit> memo(ui->Memo1);
    dispatchWaitingEvents();
    if (!self || !memo)
        return;

    try {
        // Read again, the status may have come to playing while the events
        // waited (a nested call showed it): then it gets its title line too,
        // rather than standing whole with none, which no tick would fill.
        const QString now = etat.contains(QLatin1String("Lecture")) ? etat : player().status();
        if (now.contains(QLatin1String("Lecture")))
            showPlaying(memo, now);
        else
            memo->setPlainText(normalisedLineBreaks(now));
    } catch (...) {
        // The status box simply keeps what it showed.
    }
}

void TForm1::showPlaying(QPlainTextEdit *memo, const QString &etat)
{
    memo->setPlainText(normalisedLineBreaks(etat.mid(9)));
    ligneTitre = memoLineCount(memo);
    memoAddLine(memo, QString());
    ui->btInfo->setEnabled(true);
    if (!Timer1->isActive())
        Timer1->start();
}

void TForm1::Timer1Timer()
{
    runHandler([this] {
        for (QLabel *credit : {ui->lblMorvik, ui->lblMorvik1}) {
            if (credit->x() + credit->width() >= 0)
                credit->move(credit->x() - marqueeStep, credit->y());
            else
                credit->move(marqueeRestart, credit->y());
        }
        if (ui->Memo1 && wmPlayer)
            showTitle();
    });
}

void TForm1::btInfoClick()
{
    runHandler([this] { showTitle(); });
}

void TForm1::showTitle()
{
    if (const MediaItem *media = player().currentMedia())
        memoPutLine(ui->Memo1, ligneTitre, titleLine(media->getItemInfo(QStringLiteral("Title"))));
}
