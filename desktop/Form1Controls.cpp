#include "Form1Controls.h"

#include "MediaPlayer.h"
#include "URadio.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSlider>
#include <QWidget>

namespace {

// The station a stream address belongs to. Looked up from the address the
// player holds rather than from the window's current island: after the user
// picks another island in the chooser, the station still playing belongs to
// the previous one.
struct Station
{
    QString label;
    QString island;
};

Station stationOf(const QString &url)
{
    static const cRadio catalogue;
    const std::pair<const char *, const QList<tRadio> *> tables[] = {
        {"Madagascar", &catalogue.lstMada},
        {"Ile Maurice", &catalogue.lstMaurice},
        {"Mayotte", &catalogue.lstMayotte},
        {"La Réunion", &catalogue.lstReunion},
    };
    for (const auto &[island, table] : tables) {
        for (const tRadio &radio : *table) {
            if (radio.url == url)
                return {radio.lib, QString::fromUtf8(island)};
        }
    }
    return {};
}

// A failed read shows as nothing on the desktop: the window's own status box
// already tells the user, and a panel asking again must not raise a report
// every time.
template<typename Read> auto quietly(Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

Form1Controls::Form1Controls(QWidget *form, QObject *parent)
    : PlayerControls(parent)
    , m_form(form)
    , m_player(form->findChild<MediaPlayer *>())
    , m_volume(form->findChild<QSlider *>(QStringLiteral("TrackVolume")))
{
    // What the desktop shows changes with the play state, the volume bar and
    // the title line, which the window's timer rewrites from the player.
    connect(form, &QObject::destroyed, this, [this] { m_form = nullptr; });
    if (m_player) {
        connect(m_player, &MediaPlayer::PlayStateChange, this, &PlayerControls::changed);
        connect(m_player, &QObject::destroyed, this, [this] { m_player = nullptr; });
    }
    if (m_volume) {
        connect(m_volume, &QSlider::valueChanged, this, &PlayerControls::changed);
        connect(m_volume, &QObject::destroyed, this, [this] { m_volume = nullptr; });
    }
    if (auto *memo = form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1")))
        connect(memo, &QPlainTextEdit::textChanged, this, &PlayerControls::changed);
}

void Form1Controls::setErrorReport(std::function<void(const std::exception &)> report)
{
    m_report = std::move(report);
}

void Form1Controls::guarded(const std::function<void()> &operation)
{
    // A call from the bus must not unwind through Qt D-Bus: the failure is
    // reported here, and the caller gets its (empty) answer all the same.
    try {
        operation();
    } catch (const std::exception &error) {
        if (m_report)
            m_report(error);
    }
}

void Form1Controls::next()
{
    guarded([this] {
        if (m_form)
            QMetaObject::invokeMethod(m_form, "Button1Click", Qt::DirectConnection);
    });
}

void Form1Controls::previous()
{
    guarded([this] {
        if (m_form)
            QMetaObject::invokeMethod(m_form, "Button2Click", Qt::DirectConnection);
    });
}

int Form1Controls::volume() const
{
    return m_volume ? m_volume->value() : 0;
}

void Form1Controls::setVolume(int volume)
{
    // Moving the bar runs the window's own volume handler.
    guarded([this, volume] {
        if (m_volume)
            m_volume->setValue(volume);
    });
}

QString Form1Controls::title() const
{
    return quietly([this]() -> QString {
        const MediaItem *item = m_player ? m_player->currentMedia() : nullptr;
        return item ? item->getItemInfo(QStringLiteral("Title")) : QString();
    });
}

QString Form1Controls::stationLabel() const
{
    return stationOf(url()).label;
}

QString Form1Controls::island() const
{
    return stationOf(url()).island;
}

QString Form1Controls::url() const
{
    return quietly([this] { return m_player ? m_player->URL() : QString(); });
}

bool Form1Controls::isPlaying() const
{
    return quietly(
        [this] { return m_player && m_player->status().contains(QStringLiteral("Lecture")); });
}

void Form1Controls::stop()
{
    guarded([this] {
        if (m_player)
            m_player->stop();
    });
}

void Form1Controls::play()
{
    guarded([this] {
        if (m_player && !m_player->URL().isEmpty())
            m_player->setURL(m_player->URL());
    });
}

void Form1Controls::raise()
{
    if (!m_form)
        return;
    m_form->setWindowState(m_form->windowState() & ~Qt::WindowMinimized);
    m_form->show();
    m_form->raise();
    m_form->activateWindow();
}

void Form1Controls::quit()
{
    if (m_form)
        m_form->close();
}
