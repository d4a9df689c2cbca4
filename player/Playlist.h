// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// Some stations answer with a playlist that names the stream instead of the
// stream itself. These read the three formats radio servers send. They take
// any bytes a server may send and never fail: what cannot be read is left
// out.
namespace Playlist {

enum class Format { None, Pls, M3u, Asx };

// Decides by the content type when the server gives a telling one, else by
// the first bytes.
Format detect(const QByteArray &data, const QString &contentType = QString());

// [playlist] with FileN= lines; also the [Reference] form with RefN= lines
// that Windows Media servers send over HTTP. In order of N.
QStringList readPls(const QByteArray &data);
// One address per line; # lines (including the extended M3U tags) skipped.
QStringList readM3u(const QByteArray &data);
// ASX 3: the href of every <ref> of every <entry>, element and attribute
// names in any letter case. A malformed document yields what came before the
// fault.
QStringList readAsx(const QByteArray &data);

QStringList read(const QByteArray &data, const QString &contentType = QString());

// The entries a player may open: resolved against the playlist's own address
// and kept only when they name a network stream (http, https, mms, mmsh,
// mmst). A playlist from the network must not make the player read local
// files or run other protocols.
QList<QUrl> streams(const QStringList &entries, const QUrl &base);

bool isNetworkStream(const QUrl &url);

} // namespace Playlist
