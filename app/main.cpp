#include "URadio.h"

#include <QTextStream>

int main()
{
    cRadio radios;
    QTextStream out(stdout);
    for (const char *ile : {"Madagascar", "Ile Maurice", "Mayotte", "La Réunion"}) {
        const QString name = QString::fromUtf8(ile);
        out << name << '\n';
        const QStringList labels = radios.getLstRadioByIle(name);
        for (qint32 i = 0; i < labels.size(); ++i)
            out << "  " << labels.at(i) << "  " << radios.getUrl(i) << '\n';
    }
    return 0;
}
