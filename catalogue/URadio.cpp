// SPDX-License-Identifier: GPL-3.0-or-later
#include "URadio.h"

#include <QStringView>

namespace {

struct StationDef
{
    const char *lib;
    const char *url;
};

// The stations, island by island, in list order. Every stream address is
// compiled in here and nowhere else: to move a station to a new server,
// change its line. Each station has a host name of its own, so that one
// station's move never touches another. Until a station's live server is
// set, its host lies under ".invalid", which no one can ever register: no
// stranger can answer in a station's place or learn who listens.
constexpr StationDef kReunion[] = {
    {"Run City", "http://runcity.reunion.invalid/run-city-974"},
    {"Ocean 974", "http://ocean974.reunion.invalid/ocean974"},
    {"Freedom", "http://freedom.reunion.invalid:443"},
    {"velly 974", "http://velly974.reunion.invalid:8400/"},
    {"tonus reunion", "http://tonus.reunion.invalid:8080/"},
    {"azot radio", "http://azot.reunion.invalid:8320/"},
    {"RFO La Réunion", "http://rfo-reunion.reunion.invalid/rfo/all/rfo_reunion-128k.mp3"},
};

constexpr StationDef kMada[] = {
    {"dago radio sound", "http://dagoradio.madagascar.invalid:322/"},
    {"radio vazo gazy", "http://vazogazy.madagascar.invalid:8001/"},
    {"rna", "http://rna.madagascar.invalid:9001/"},
    {"orange madagascar", "http://orange.madagascar.invalid/wmorange"},
    {"Radio Don Bosco", "mms://donbosco.madagascar.invalid:9000/radiodonbosco"},
    {"Radio Vaovao Mahasoa", "http://vaovao.madagascar.invalid:7777"},
};

constexpr StationDef kMayotte[] = {
    {"Mayotte web radio", "http://webradio.mayotte.invalid:9040/"},
    {"RFO Mayotte", "http://rfo-mayotte.mayotte.invalid/rfo/all/rfomayotte-48k.mp3"},
};

constexpr StationDef kMaurice[] = {
    {"Radio maurice", "http://radiomaurice.maurice.invalid:8128/"},
};

template<std::size_t N> qint32 fill(QList<tRadio> &table, const StationDef (&defs)[N])
{
    for (const StationDef &def : defs) {
        tRadio entry;
        entry.lib = QString::fromUtf8(def.lib);
        entry.url = QString::fromUtf8(def.url);
        table.append(entry);
    }
    return static_cast<qint32>(table.size());
}

// The island names, as the code knows them; the chooser's items in the form
// description are the same texts.
constexpr QStringView kMadagascar = u"Madagascar";
constexpr QStringView kLaReunion = u"La Réunion";
constexpr QStringView kMayotteName = u"Mayotte";
constexpr QStringView kIleMaurice = u"Ile Maurice";

// The islands in the chooser's order.
constexpr QStringView kIles[] = {kMadagascar, kIleMaurice, kMayotteName, kLaReunion};

} // namespace

cRadio::cRadio()
{
    taillReunion = fill(lstReunion, kReunion);
    tailleMada = fill(lstMada, kMada);
    tailleMayotte = fill(lstMayotte, kMayotte);
    tailleMaurice = fill(lstMaurice, kMaurice);
}

const QList<tRadio> *cRadio::tableOf(const QString &ile) const
{
    if (ile == kMadagascar)
        return &lstMada;
    if (ile == kLaReunion)
        return &lstReunion;
    if (ile == kMayotteName)
        return &lstMayotte;
    if (ile == kIleMaurice)
        return &lstMaurice;
    return nullptr;
}

qint32 cRadio::countOf(const QString &ile) const
{
    if (ile == kMadagascar)
        return tailleMada;
    if (ile == kLaReunion)
        return taillReunion;
    if (ile == kMayotteName)
        return tailleMayotte;
    if (ile == kIleMaurice)
        return tailleMaurice;
    return 0;
}

QStringList cRadio::getLstRadioByIle(const QString &uneIles)
{
    IlesEnCour = uneIles;
    QStringList labels;
    const QList<tRadio> *const table = tableOf(uneIles);
    if (!table)
        return labels;
    const qint32 count = countOf(uneIles);
    labels.reserve(count);
    for (qint32 i = 0; i < count; ++i)
        labels.append(table->at(i).lib);
    return labels;
}

QString cRadio::getUrl(qint32 indice)
{
    const QList<tRadio> *const table = tableOf(IlesEnCour);
    if (!table) {
        // No island chosen yet: nothing to bound the index by.
        indEnc = indice;
        return QString();
    }
    const auto length = static_cast<qint32>(table->size());
    if (indice >= length)
        indice = 0;
    if (indice < 0)
        indice = length - 1;
    indEnc = indice;
    return table->at(indice).url;
}

qint32 cRadio::GetIndiceEncour() const
{
    return indEnc;
}

QStringList cRadio::getLstIles()
{
    QStringList names;
    for (const QStringView ile : kIles)
        names.append(ile.toString());
    return names;
}

std::optional<tRadioIle> cRadio::getRadioByUrl(const QString &url) const
{
    for (const QStringView ile : kIles) {
        const QString name = ile.toString();
        const QList<tRadio> *const table = tableOf(name);
        if (!table)
            continue;
        for (const tRadio &radio : *table) {
            if (radio.url == url)
                return tRadioIle{name, radio};
        }
    }
    return std::nullopt;
}
