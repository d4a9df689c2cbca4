// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FailureCause.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Reads a playlist the engine cannot (ASX, Windows Media's reference form)
// over HTTP, on Qt's own network threads: nothing here waits.
class PlaylistFetch : public QObject
{
    Q_OBJECT

public:
    // The network streams the playlist names, in its order; else none and
    // why (Format: not a playlist; UnsafePlaylist: it names no network stream).
    using Done = std::function<void(const QList<QUrl> &streams, const FailureCause &cause)>;

    PlaylistFetch(QObject *owner, Done done);
    ~PlaylistFetch() override;

    // done follows, unless dropped or started again first.
    void start(const QUrl &url, int timeoutMs);
    void drop();

private:
    void finished();

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    Done m_done;
};
