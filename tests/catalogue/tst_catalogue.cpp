// SPDX-License-Identifier: GPL-3.0-or-later
#include "URadio.h"

#include <QHostAddress>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <climits>
#include <optional>

namespace {
// The island names spelt out; the window's tests take the list from the
// catalogue.
const QString kReunion = QStringLiteral("La Réunion");
const QString kMada = QStringLiteral("Madagascar");
const QString kMayotte = QStringLiteral("Mayotte");
// Spelt with a plain I. The form with the accent is a different name to the catalogue, as
// islandNamesMatchExactly() checks.
const QString kMaurice = QStringLiteral("Ile Maurice");
} // namespace

// Pins down the station tables and how cRadio moves through them. Qt Test runs each private slot
// as a test, once per row of the _data slot of the same name where there is one. The tests build
// their own cRadio, so the island and index set in one do not reach the next.
class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void stations_data();
    void stations();
    void unknownAddress_data();
    void unknownAddress();
    void countsMatchTables();
    void hostsAreDistinctReservedNames();
    void wrap_data();
    void wrap();
    void beforeAnyIsland();
    void islandNamesMatchExactly_data();
    void islandNamesMatchExactly();
    void islandChangeKeepsIndex();
};

void TestCatalogue::stations_data()
{
    // The columns are filled by position: the values streamed in below must keep this order and
    // these types, and stations() fetches them by these names.
    QTest::addColumn<QString>("island");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("port"); // -1: the scheme's default
    QTest::addColumn<QString>("path"); // empty: nothing after host or port

    struct Row
    {
        // A reference is enough, since it is bound to the constants at the top, which outlive the
        // rows.
        const QString &island;
        int index;
        const char *label;
        const char *scheme;
        int port;
        const char *path;
    };
    const Row rows[] = {
        {kReunion, 0, "Run City", "http", -1, "/run-city-974"},
        {kReunion, 1, "Ocean 974", "http", -1, "/ocean974"},
        {kReunion, 2, "Freedom", "http", 443, ""},
        {kReunion, 3, "velly 974", "http", 8400, "/"},
        {kReunion, 4, "tonus reunion", "http", 8080, "/"},
        {kReunion, 5, "azot radio", "http", 8320, "/"},
        {kReunion, 6, "RFO La Réunion", "http", -1, "/rfo/all/rfo_reunion-128k.mp3"},
        {kMada, 0, "dago radio sound", "http", 322, "/"},
        {kMada, 1, "radio vazo gazy", "http", 8001, "/"},
        {kMada, 2, "rna", "http", 9001, "/"},
        {kMada, 3, "orange madagascar", "http", -1, "/wmorange"},
        {kMada, 4, "Radio Don Bosco", "mms", 9000, "/radiodonbosco"},
        {kMada, 5, "Radio Vaovao Mahasoa", "http", 7777, ""},
        {kMayotte, 0, "Mayotte web radio", "http", 9040, "/"},
        {kMayotte, 1, "RFO Mayotte", "http", -1, "/rfo/all/rfomayotte-48k.mp3"},
        {kMaurice, 0, "Radio maurice", "http", 8128, "/"},
    };
    // The row's name is island and index, such as "Madagascar 4", so a failure names its station.
    // Labels go through fromUtf8() because some carry accents.
    for (const Row &r : rows)
        QTest::addRow("%s %d", r.island.toUtf8().constData(), r.index)
            << r.island << r.index << QString::fromUtf8(r.label) << QString::fromUtf8(r.scheme)
            << r.port << QString::fromUtf8(r.path);
}

void TestCatalogue::stations()
{
    QFETCH(QString, island);
    QFETCH(int, index);
    QFETCH(QString, label);
    QFETCH(QString, scheme);
    QFETCH(int, port);
    QFETCH(QString, path);

    cRadio radios;
    // Choosing the island has to come first: getUrl() below takes its index within the island
    // chosen last.
    const QStringList labels = radios.getLstRadioByIle(island);
    // Stops the test here if the list is too short, since at() must not be given an index past the
    // end.
    QVERIFY(index < labels.size());
    QCOMPARE(labels.at(index), label);

    const QString address = radios.getUrl(index);
    QCOMPARE(radios.GetIndiceEncour(), index);
    // Strict parsing turns down a malformed address that the tolerant mode would quietly repair.
    const QUrl url(address, QUrl::StrictMode);
    QVERIFY2(url.isValid(), qPrintable(address));
    QCOMPARE(url.scheme(), scheme);
    // port() gives -1 when the address names no port, so a default port written out would not
    // match a row with -1.
    QCOMPARE(url.port(), port);
    QCOMPARE(url.path(), path);
    QVERIFY(url.query().isEmpty());
    // "No path" means the address ends right after the host or port.
    if (path.isEmpty())
        QVERIFY2(!address.endsWith(QLatin1Char('/')), qPrintable(address));

    // And the address leads back to this station, whichever island is shown.
    radios.getLstRadioByIle(island == kMaurice ? kMada : kMaurice);
    const std::optional<tRadioIle> found = radios.getRadioByUrl(address);
    // Guards the uses of found below, which need a value in it.
    QVERIFY(found);
    QCOMPARE(found->ile, island);
    QCOMPARE(found->radio.lib, label);
    QCOMPARE(found->radio.url, address);
    QVERIFY(cRadio::getLstIles().contains(island));
}

void TestCatalogue::unknownAddress_data()
{
    QTest::addColumn<QString>("address");
    // The near misses are made from real catalogue addresses, so each differs from a known one by
    // a single detail.
    const QString freedom = cRadio().lstReunion.at(2).url; // no slash at the end
    const QString velly = cRadio().lstReunion.at(3).url; // a slash at the end
    QTest::newRow("empty") << QString();
    QTest::newRow("a slash added") << freedom + QLatin1Char('/');
    QTest::newRow("the slash left out") << velly.chopped(1);
    // QUrl keeps hosts in lower case, so the capitals are put into the text of the address, not
    // into a QUrl.
    QTest::newRow("host in capitals")
        << QUrl(velly).toString().replace(QUrl(velly).host(), QUrl(velly).host().toUpper());
    // Swaps the four characters of "http" for "https". replace() works in place, so it gets a copy
    // and velly stays intact for the rows below.
    QTest::newRow("another scheme") << QString(velly).replace(0, 4, QStringLiteral("https"));
    QTest::newRow("a query added") << velly + QStringLiteral("?x=1");
    QTest::newRow("blank around it") << QLatin1Char(' ') + velly;
    QTest::newRow("a label") << QStringLiteral("velly 974");
}

void TestCatalogue::unknownAddress()
{
    QFETCH(QString, address);
    cRadio radios;
    radios.getLstRadioByIle(kReunion);
    // Sets an island and an index other than the starting values, so that the checks at the end
    // can tell kept from reset.
    radios.getUrl(3);
    QVERIFY(!radios.getRadioByUrl(address));
    // Asking changes neither the island shown nor the station index.
    QCOMPARE(radios.IlesEnCour, kReunion);
    QCOMPARE(radios.GetIndiceEncour(), 3);
}

void TestCatalogue::countsMatchTables()
{
    cRadio radios;
    // The sizes are written out as well as compared with the lists: 7 + 6 + 2 + 1 = 16, the number
    // of rows in stations_data(). Adding a station means changing both places.
    QCOMPARE(radios.taillReunion, 7);
    QCOMPARE(radios.tailleMada, 6);
    QCOMPARE(radios.tailleMayotte, 2);
    QCOMPARE(radios.tailleMaurice, 1);
    QCOMPARE(radios.lstReunion.size(), radios.taillReunion);
    QCOMPARE(radios.lstMada.size(), radios.tailleMada);
    QCOMPARE(radios.lstMayotte.size(), radios.tailleMayotte);
    QCOMPARE(radios.lstMaurice.size(), radios.tailleMaurice);
    // A new cRadio has no island chosen, though its index already reads 0.
    QVERIFY(radios.IlesEnCour.isEmpty());
    QCOMPARE(radios.GetIndiceEncour(), 0);
    // The islands the window's chooser offers, in its order.
    QCOMPARE(cRadio::getLstIles(), QStringList({kMada, kMaurice, kMayotte, kReunion}));
}

void TestCatalogue::hostsAreDistinctReservedNames()
{
    cRadio radios;
    // One set for all four tables, so a host shared by two islands is caught as well as one
    // repeated within an island.
    QSet<QString> hosts;
    for (const auto *table :
         {&radios.lstReunion, &radios.lstMada, &radios.lstMayotte, &radios.lstMaurice}) {
        for (const tRadio &station : *table) {
            const QString host = QUrl(station.url).host();
            QVERIFY2(!host.isEmpty(), qPrintable(station.url));
            // QHostAddress is null for text that is no IP address, which is what a host name
            // should give.
            QVERIFY2(QHostAddress(host).isNull(), qPrintable(host + QStringLiteral(" is an IP")));
            // A registrable name would let whoever registers it play to
            // every listener; only the reserved top-level domain is safe.
            QVERIFY2(host.endsWith(QLatin1String(".invalid")), qPrintable(host));
            QVERIFY2(!hosts.contains(host), qPrintable(host));
            hosts.insert(host);
        }
    }
}

void TestCatalogue::wrap_data()
{
    QTest::addColumn<QString>("island");
    QTest::addColumn<int>("indice");
    QTest::addColumn<int>("resolved");

    // An index past the end leads to the first station and a negative one to the last, however far
    // out it lies.
    QTest::newRow("Mayotte past the end") << kMayotte << 2 << 0;
    QTest::newRow("Mayotte far past the end") << kMayotte << 1000 << 0;
    QTest::newRow("Madagascar -1") << kMada << -1 << 5;
    QTest::newRow("Madagascar -7 (not modular)") << kMada << -7 << 5;
    QTest::newRow("Réunion last") << kReunion << 6 << 6;
    QTest::newRow("Réunion one past") << kReunion << 7 << 0;
    // Tells this rule from a remainder: -2147483648 is 7 × -306783379 + 5, so wrapping round by
    // sevens would land on 5, not on the last station, 6.
    QTest::newRow("Réunion INT_MIN") << kReunion << INT_MIN << 6;
    // Likewise 2147483647 is 7 × 306783378 + 1, where a remainder would give 1 instead of 0.
    QTest::newRow("Réunion INT_MAX") << kReunion << INT_MAX << 0;
    QTest::newRow("Maurice 0") << kMaurice << 0 << 0;
    // With a single station, one step forward and one step back both lead to 0.
    QTest::newRow("Maurice 1") << kMaurice << 1 << 0;
    QTest::newRow("Maurice -1") << kMaurice << -1 << 0;
}

void TestCatalogue::wrap()
{
    QFETCH(QString, island);
    QFETCH(int, indice);
    QFETCH(int, resolved);

    cRadio radios;
    radios.getLstRadioByIle(island);
    // The expected address comes from the same object through an index already in range, so the
    // rows need to hold no addresses.
    const QString expected = radios.getUrl(resolved);
    QCOMPARE(radios.getUrl(indice), expected);
    // What is kept is the resolved index, not the one asked for: Mayotte with 2 leaves 0.
    QCOMPARE(radios.GetIndiceEncour(), resolved);
}

void TestCatalogue::beforeAnyIsland()
{
    cRadio radios;
    for (const int indice : {3, -4, 0}) {
        // With no island there is no table to wrap in: the address is empty and the index is
        // stored as given, -4 included.
        QVERIFY(radios.getUrl(indice).isEmpty());
        QCOMPARE(radios.GetIndiceEncour(), indice);
    }
}

void TestCatalogue::islandNamesMatchExactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case") << QStringLiteral("la réunion");
    QTest::newRow("no accent") << QStringLiteral("La Reunion");
    // An e followed by a combining accent looks the same on screen but is two characters, and
    // QString compares them without normalising.
    QTest::newRow("decomposed accent") << QStringLiteral("La Re\u0301union");
    QTest::newRow("accented Île") << QStringLiteral("Île Maurice");
    QTest::newRow("trailing blank") << QStringLiteral("Mayotte ");
    QTest::newRow("empty") << QString();
    QTest::newRow("chooser placeholder") << QStringLiteral("choisir l'île");
}

void TestCatalogue::islandNamesMatchExactly()
{
    QFETCH(QString, name);
    cRadio radios;
    radios.getLstRadioByIle(kMada);
    // Starts from a valid station, so the empty results below come from the unknown name and not
    // from a fresh object.
    radios.getUrl(4);
    QVERIFY(radios.getLstRadioByIle(name).isEmpty());
    // The unknown name replaces the island all the same, which is why getUrl(1) then finds nothing
    // although Madagascar has a station 1.
    QCOMPARE(radios.IlesEnCour, name);
    QVERIFY(radios.getUrl(1).isEmpty());
    QCOMPARE(radios.GetIndiceEncour(), 1);
}

void TestCatalogue::islandChangeKeepsIndex()
{
    cRadio radios;
    radios.getLstRadioByIle(kMada);
    radios.getUrl(5);
    const QStringList mayotte = radios.getLstRadioByIle(kMayotte);
    QCOMPARE(mayotte,
             QStringList({QStringLiteral("Mayotte web radio"), QStringLiteral("RFO Mayotte")}));
    // Index 5 outlives the change although Mayotte has two stations; it is brought into range at
    // the next getUrl().
    QCOMPARE(radios.GetIndiceEncour(), 5);
    const QString first = radios.lstMayotte.at(0).url;
    // The step a "next" makes after changing island: 5 + 1 = 6 is past Mayotte's end, so it plays
    // the first station and the index becomes 0.
    QCOMPARE(radios.getUrl(radios.GetIndiceEncour() + 1), first);
    QCOMPARE(radios.GetIndiceEncour(), 0);

    const QStringList reunion = radios.getLstRadioByIle(kReunion);
    QCOMPARE(reunion.size(), 7);
    QCOMPARE(reunion.first(), QStringLiteral("Run City"));
    QCOMPARE(reunion.last(), QStringLiteral("RFO La Réunion"));
}

// Makes a main() without an application object, as these tests need neither an event loop nor a
// window.
QTEST_APPLESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
