#pragma once

#include "URadio.h"
#include "ui_Unit1.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class MediaPlayer;
class QTimer;

// Builds the window's player; the window passes itself as the owner. The
// program makes the libmpv player, the tests a player they steer.
using PlayerFactory = std::function<MediaPlayer *(QObject *owner)>;

// Draws a whole number from 0 to count - 1, for the island and the station
// that play at start-up. The program draws at random; a test passes draws of
// its own to reach every station.
using RandomDraw = std::function<int(int count)>;

// The program's one window: island chooser, station list, stepping buttons,
// volume bar, status box and the two credit lines. Its handlers are public
// slots so that anything driving the window from outside (a desktop media
// key, an accessibility client) calls the very code a click runs.
//
// The controls are the fields of the form description's class, in the
// designed order from lblMorvik to lblMorvik1; they exist from the moment the
// description creates them, so a signal raised while it is being set up finds
// them in place. The designer format holds no timer: Timer1 is made here.
class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT

public:
    explicit TForm1(PlayerFactory makePlayer, QWidget *parent = nullptr, RandomDraw draw = {});
    ~TForm1() override;

    QTimer *Timer1 = nullptr;

    // The window's player. Throws PlayerError when it could not be made.
    MediaPlayer &player() const;

    // The station the player holds, with its island; nothing before the first
    // station. Throws PlayerError when there is no player.
    std::optional<tRadioIle> playingStation() const;

public slots:
    void ComboBox1Change();
    void ListBox1Click();
    void Button1Click();
    void Button2Click();
    void TrackVolumeChange();
    void btInfoClick();
    void Timer1Timer();
    void WindowsMediaPlayer1PlayStateChange(int NewState);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    bool FormCanResize(const QSize &requested) const;

    void fillStationList(const QString &ile);
    void showTitle();

    MediaPlayer *wmPlayer = nullptr;

    PlayerFactory m_makePlayer;
    RandomDraw m_draw;
    // A mouse press moved the list's highlight; its click has not come yet.
    bool m_listMovedByPress = false;
};

// State of the unit shared by the window's handlers. The catalogue outlives
// every window: it is replaced only when a new window is created.
extern std::unique_ptr<cRadio> lesRadios;
extern qint32 ligneTitre;
