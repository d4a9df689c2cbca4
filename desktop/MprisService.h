// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class MprisPlayerAdaptor;
class PlayerControls;

// Publishes the window to the desktop as an MPRIS 2 player on the session
// bus, so that media keys, the shell's media controls and playerctl can steer
// it. A machine without a session bus simply has no such controls: start()
// then returns false and the program goes on as before, saying nothing.
class MprisService : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kPath = "/org/mpris/MediaPlayer2";
    static constexpr const char *kServiceName = "org.mpris.MediaPlayer2.tavilor";

    // desktopEntry: the installed desktop file's name without ".desktop".
    MprisService(PlayerControls *controls, const QString &desktopEntry, QObject *parent = nullptr);
    ~MprisService() override;

    bool start();
    // The bus name taken, empty while not published.
    QString serviceName() const { return m_serviceName; }

private:
    MprisPlayerAdaptor *m_player;
    QDBusConnection m_bus;
    QString m_serviceName;
};
