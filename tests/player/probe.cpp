// SPDX-License-Identifier: GPL-3.0-or-later
// Drives one RadioPlayer from commands on standard input and prints what the
// window would see, one line per event, so that a test can judge it:
//   state <n>\t<status>        at every PlayStateChange
//   title <text>               whenever the current title changes
//   volume <n>                 after a volume command
//   error <message>            when an operation throws
//   live                       when a resume skipped to live
// Commands, one a line: url <address> | volume <0-100> | stop | pause |
// resume | status | timing <open> <stall> <retry delays> <output retry
// delays> [<pause kept>] | nested on|off | quit; the delays in milliseconds,
// separated by commas.
// With "nested on" the event handler runs the event loop from inside itself,
// as the window's status handler does; a nested handler prints first, so the
// last line printed need not be the current state (ask with "status").

#include "FfmpegEngine.h"
#include "RadioPlayer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QList<int> delays(const QString &list)
{
    QList<int> schedule;
    for (const QString &delay : list.split(u',', Qt::SkipEmptyParts))
        schedule << delay.toInt();
    return schedule;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto *player = new RadioPlayer(&app, [](std::function<void()> wakeup) {
        return std::make_unique<FfmpegEngine>(std::move(wakeup));
    });
    bool nested = false;
    int depth = 0;

    QObject::connect(player, &MediaPlayer::PlayStateChange, player, [&](int state) {
        const QString status = player->status();
        if (nested) {
            // A slow handler, so that the player's next events arrive while it
            // runs the event loop: they now come from the engine's thread,
            // which may still be starting when the first station is asked for.
            ++depth;
            QThread::msleep(250);
            QCoreApplication::processEvents();
            --depth;
        }
        say(QStringLiteral("state %1\t%2").arg(state).arg(status));
        if (depth > 0)
            say(QStringLiteral("nested %1").arg(depth));
    });

    QObject::connect(player, &MediaPlayer::resumedAtLive, player,
                     [] { say(QStringLiteral("live")); });

    QString lastTitle;
    QTimer titles;
    titles.setInterval(100);
    QObject::connect(&titles, &QTimer::timeout, player, [&] {
        const MediaItem *item = player->currentMedia();
        const QString title = item ? item->getItemInfo(QStringLiteral("Title")) : QString();
        if (title != lastTitle) {
            lastTitle = title;
            say(QStringLiteral("title ") + title);
        }
    });
    titles.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, player, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<qsizetype>(n));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const QString command = line.section(u' ', 0, 0);
            const QString argument = line.section(u' ', 1);
            try {
                if (command == u"url") {
                    player->setURL(argument);
                } else if (command == u"name") {
                    player->setStationName(argument);
                } else if (command == u"volume") {
                    player->settings()->setVolume(argument.toInt());
                    say(QStringLiteral("volume %1").arg(player->settings()->volume()));
                } else if (command == u"stop") {
                    player->stop();
                } else if (command == u"pause") {
                    player->pause();
                } else if (command == u"resume") {
                    player->resume();
                } else if (command == u"status") {
                    say(QStringLiteral("status %1\t%2")
                            .arg(player->playState())
                            .arg(player->status()));
                } else if (command == u"nested") {
                    nested = argument == u"on";
                } else if (command == u"timing") {
                    const QStringList v = argument.split(u' ', Qt::SkipEmptyParts);
                    if (v.size() == 4 || v.size() == 5) {
                        RadioPlayer::Timing timing;
                        timing.openDeadline = v[0].toInt();
                        timing.stall = v[1].toInt();
                        timing.retry = delays(v[2]);
                        timing.outputRetry = delays(v[3]);
                        if (v.size() == 5)
                            timing.pauseKept = v[4].toInt();
                        player->setTiming(timing);
                    }
                } else if (command == u"quit") {
                    delete player;
                    player = nullptr;
                    say(QStringLiteral("destroyed"));
                    QCoreApplication::quit();
                    return;
                }
            } catch (const PlayerError &error) {
                say(QStringLiteral("error ") + error.message());
            }
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}
