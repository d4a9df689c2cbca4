// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One station of the catalogue: the label shown in the list and the address
// of its live stream, handed to the player as it stands.
struct tRadio
{
    QString lib;
    QString url;
};

// A station found by its address: the island it belongs to and its entry.
struct tRadioIle
{
    QString ile;
    tRadio radio;
};

// The compiled-in stations of the four islands. Each island keeps a table and
// a count of its own; the window asks for an island's labels and turns a list
// position (or the current index plus or minus one) into a stream address.
class cRadio
{
public:
    cRadio();

    // Makes uneIles the current island and returns its labels in table order;
    // a text that names no island (compared exactly) gives an empty list.
    QStringList getLstRadioByIle(const QString &uneIles);

    // Address of station indice of the current island. Past the end wraps to
    // the first station, any negative index to the last one; the resolved
    // index becomes the current one. With no island chosen: an empty text.
    QString getUrl(qint32 indice);

    qint32 GetIndiceEncour() const;

    // The island names getLstRadioByIle knows, in the chooser's order.
    static QStringList getLstIles();

    // The station whose stream address is url, compared exactly; nothing for
    // any other text. Neither the current island nor the index changes: the
    // station asked about may belong to an island other than the one shown.
    std::optional<tRadioIle> getRadioByUrl(const QString &url) const;

    QString IlesEnCour;
    QList<tRadio> lstReunion;
    QList<tRadio> lstMada;
    QList<tRadio> lstMayotte;
    QList<tRadio> lstMaurice;
    qint32 taillReunion = 0;
    qint32 tailleMada = 0;
    qint32 tailleMayotte = 0;
    qint32 tailleMaurice = 0;

private:
    const QList<tRadio> *tableOf(const QString &ile) const;
    qint32 countOf(const QString &ile) const;

    qint32 indEnc = 0;
};
