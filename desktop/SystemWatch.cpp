// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemWatch.h"

#include "MediaPlayer.h"

#include <QDBusConnection>

namespace {

const char *const kLogin = "org.freedesktop.login1";
const char *const kLoginPath = "/org/freedesktop/login1";
const char *const kLoginManager = "org.freedesktop.login1.Manager";

// The player names its own failures in its status; one that escapes here
// must not end the program from inside the event loop.
template<typename Call> void tell(MediaPlayer *player, Call call)
{
    if (!player)
        return;
    try {
        call(*player);
    } catch (...) { }
}

} // namespace

SystemWatch::SystemWatch(MediaPlayer *player, QObject *parent) : QObject(parent), m_player(player)
{ }

void SystemWatch::start()
{
    if (m_network || m_sleep)
        return;

    // NetworkManager where it runs (Qt's default on Linux), else any backend
    // that knows reachability (GLib's watches the routes).
    if (QNetworkInformation::loadDefaultBackend()
        || QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        if (QNetworkInformation *info = QNetworkInformation::instance()) {
            m_reachability = info->reachability();
            connect(info, &QNetworkInformation::reachabilityChanged, this,
                    &SystemWatch::reachabilityChanged);
            m_network = true;
        }
    }

    // Subscribed by name: a logind that starts (or restarts) later is heard
    // all the same. Without a system bus the connection fails quietly.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        m_sleep = bus.connect(QLatin1String(kLogin), QLatin1String(kLoginPath),
                              QLatin1String(kLoginManager), QStringLiteral("PrepareForSleep"), this,
                              SLOT(prepareForSleep(bool)));
}

void SystemWatch::reachabilityChanged(QNetworkInformation::Reachability reachability)
{
    const bool back = reachability == QNetworkInformation::Reachability::Online
        && m_reachability != QNetworkInformation::Reachability::Online;
    m_reachability = reachability;
    if (back)
        tell(m_player, [](MediaPlayer &player) { player.networkAvailable(); });
}

void SystemWatch::prepareForSleep(bool sleeping)
{
    // Going to sleep needs nothing: the machine stops the stream for us. On
    // waking the connection is stale (the server has long dropped it, or sends
    // what it queued before the sleep), and the sound buffered with it too. The
    // signal can reach a process that was frozen while asleep in the same
    // batch as the backlog of its timers, so it acts at once, not later.
    if (!sleeping)
        tell(m_player, [](MediaPlayer &player) { player.resumedFromSleep(); });
}
