// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QNetworkInformation>
#include <QObject>
#include <QPointer>

class MediaPlayer;

// Tells the player what the desktop learns before the stream can: the network
// coming back (Qt's network information, through NetworkManager or GLib) and
// the machine waking from sleep (logind's PrepareForSleep on the system bus).
// Each source is optional: where one is missing the player's own retries are
// all there is, and nothing is said about it.
class SystemWatch : public QObject
{
    Q_OBJECT

public:
    explicit SystemWatch(MediaPlayer *player, QObject *parent = nullptr);

    // Blocks on the system bus for as long as the backends take to answer
    // (NetworkManager's properties are read synchronously): call it once the
    // window is up, not before.
    void start();

    bool watchesNetwork() const { return m_network; }
    bool watchesSleep() const { return m_sleep; }

private slots:
    void prepareForSleep(bool sleeping);

private:
    void reachabilityChanged(QNetworkInformation::Reachability reachability);

    QPointer<MediaPlayer> m_player;
    QNetworkInformation::Reachability m_reachability = QNetworkInformation::Reachability::Unknown;
    bool m_network = false;
    bool m_sleep = false;
};
