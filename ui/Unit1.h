// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "URadio.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class MediaPlayer;
class QPlainTextEdit;
class QTimer;

namespace Ui {
class TForm1;
}

// Builds the window's player; the window passes itself as the owner. The
// program makes the player on its own engine, the tests a player they steer.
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
// designed order from lblMorvik to lblMorvik1, kept to the window itself:
// what the desktop may read and steer is the handful of members below. They
// exist from the moment the description creates them, so a signal raised
// while it is being set up finds them in place. The designer format holds no
// timer: Timer1 is made here.
class TForm1 : public QWidget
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

    // The volume bar's position, 0 to 100. Setting it moves the bar, which
    // runs TrackVolumeChange as the user's move does; values beyond the ends
    // stop at them.
    int volume() const;
    void setVolume(int volume);

    // The title of the item playing, as the title line shows it (one line,
    // plain text); empty before any item. Throws PlayerError when the player
    // cannot say.
    QString currentTitle() const;

    // The station ">>" (by 1) or "<<" (by -1) would open now, moving nothing.
    // Nothing when the catalogue has no island. Throws PlayerError without a
    // catalogue.
    std::optional<tRadioIle> stationBeside(int by) const;
    // Steps the catalogue to that station as ">>" or "<<" do, without playing
    // it: the station the desktop chose while the radio was stopped, for the
    // next play to open. Throws PlayerError without a catalogue.
    std::optional<tRadioIle> stepStation(int by);

signals:
    void volumeChanged(int volume);
    // The status box's text changed: a new status, or another title on the
    // title line.
    void statusBoxChanged();
    // The list shows another island's stations: where ">>" and "<<" lead
    // changed.
    void stationsChanged();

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

    void nameChooserField();
    void fillStationList(const QString &ile);
    void playStation(const QString &url);
    void showTitle();
    void showPlaying(QPlainTextEdit *memo, const QString &etat);

    static cRadio &catalogue();

    // The form's controls. Released just before the widget part of the window
    // deletes them: by then the window is no longer a TForm1, and Qt delivers
    // none of the description's signals to its handlers.
    std::unique_ptr<Ui::TForm1> ui;

    MediaPlayer *wmPlayer = nullptr;

    // State of the unit shared by the window's handlers. The catalogue
    // outlives every window: it is replaced only when a new window is
    // created.
    static std::unique_ptr<cRadio> lesRadios;
    static qint32 ligneTitre;

    PlayerFactory m_makePlayer;
    RandomDraw m_draw;
    // A mouse press moved the list's highlight; its click has not come yet.
    bool m_listMovedByPress = false;

    // The tests' view of the controls and of the unit's state.
    friend class FormInsides;
};
