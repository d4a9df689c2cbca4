// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the compiled-in stations, one per line, tab-separated:
//   place  island  index  label  url
// The station world reads its hosts, ports and paths from here, so that it
// always serves exactly the addresses that the program was built with.

#include "URadio.h"

#include <QTextStream>
#include <utility>

int main()
{
    cRadio radios;
    const std::pair<QString, const QList<tRadio> *> islands[] = {
        {QStringLiteral("La Réunion"), &radios.lstReunion},
        {QStringLiteral("Madagascar"), &radios.lstMada},
        {QStringLiteral("Mayotte"), &radios.lstMayotte},
        {QStringLiteral("Ile Maurice"), &radios.lstMaurice},
    };
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    qsizetype place = 0;
    for (const auto &[ile, table] : islands) {
        for (qsizetype i = 0; i < table->size(); ++i) {
            out << place++ << '\t' << ile << '\t' << i << '\t' << table->at(i).lib << '\t'
                << table->at(i).url << '\n';
        }
    }
    return 0;
}
