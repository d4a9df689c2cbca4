// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlaylistFetch.h"

#include "Playlist.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A station's playlist is a few lines; anything bigger is not one.
constexpr qint64 maxPlaylistBytes = qint64{64} * 1024;

} // namespace

PlaylistFetch::PlaylistFetch(QObject *owner, Done done)
    : QObject(owner), m_network(new QNetworkAccessManager(this)), m_done(std::move(done))
{ }

PlaylistFetch::~PlaylistFetch()
{
    drop();
}

void PlaylistFetch::start(const QUrl &url, int timeoutMs)
{
    // One request at a time: a reply still under way is dropped, and its done never comes.
    drop();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral(TAVILOR_USER_AGENT));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    // Going over the limit still ends in finished(), since abort() makes the reply emit that
    // signal, so done is called all the same.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxPlaylistBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &PlaylistFetch::finished);
}

void PlaylistFetch::drop()
{
    QNetworkReply *reply = m_reply.data();
    m_reply = nullptr;
    if (!reply)
        return;
    // Disconnected before the abort, which emits finished at once: otherwise finished() would run
    // for a dropped request.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void PlaylistFetch::finished()
{
    QNetworkReply *reply = m_reply.data();
    // Cleared before m_done runs, so that a start() made from within it finds no old reply to
    // abort.
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const QByteArray data = reply->read(maxPlaylistBytes);
    const QStringList entries
        = Playlist::read(data, reply->header(QNetworkRequest::ContentTypeHeader).toString());
    // The reply's address is the one reached after redirects, so relative entries resolve against
    // where the playlist really came from.
    const QList<QUrl> streams = Playlist::streams(entries, reply->url());
    if (entries.isEmpty())
        m_done({}, FailureCause{FailureCause::Format, 0});
    else if (streams.isEmpty())
        m_done({}, FailureCause{FailureCause::UnsafePlaylist, 0});
    else
        m_done(streams, FailureCause());
}
