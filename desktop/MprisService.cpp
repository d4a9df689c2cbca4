// SPDX-License-Identifier: GPL-3.0-or-later
#include "MprisService.h"

#include "MprisAdaptors.h"

#include <QCoreApplication>

// Exports this object and its adaptors on the session bus, then claims a name. Only when both
// succeed is the name kept, for the destructor to release.
MprisService::MprisService(PlayerControls *controls, const QString &desktopEntry, QObject *parent)
    : QObject(parent), m_player(new MprisPlayerAdaptor(this, controls)), m_bus(QString())
{
    // A child of this object, which deletes it, so no pointer is kept.
    new MprisRootAdaptor(this, controls, desktopEntry);
}

MprisService::~MprisService()
{
    if (!m_serviceName.isEmpty()) {
        m_bus.unregisterService(m_serviceName);
        m_bus.unregisterObject(QLatin1String(kPath));
    }
}

bool MprisService::start()
{
    if (!m_serviceName.isEmpty())
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString path = QLatin1String(kPath);
    // The object goes first, so whoever sees the name appear finds it there.
    if (!bus.registerObject(path, this, QDBusConnection::ExportAdaptors))
        return false;

    // A second instance takes a name of its own, as the protocol asks, so
    // that both stay reachable.
    QString name = QLatin1String(kServiceName);
    if (!bus.registerService(name)) {
        // Process 4242 would ask for org.mpris.MediaPlayer2.tavilor.instance4242.
        name += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(path);
            return false;
        }
    }
    m_bus = bus;
    m_serviceName = name;
    // The adaptor rereads its baseline here, so later signals carry only newer changes.
    m_player->setConnection(bus, path);
    return true;
}
