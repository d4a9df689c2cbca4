// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

namespace ErrorReport {

namespace {
bool reportOpen = false;
}

QString text(const QString &message)
{
    // back() needs at least one character, hence the emptiness test first.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void show(const QString &message)
{
    if (reportOpen)
        return;
    // Set before exec(), whose nested event loop still runs timers: a handler failing meanwhile
    // finds the flag set and its report returns early.
    reportOpen = true;
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text(message),
                    QMessageBox::Ok, QApplication::activeWindow());
    // Qt would otherwise guess the format and could render tags in a message.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    reportOpen = false;
}

bool isOpen()
{
    return reportOpen;
}

} // namespace ErrorReport
