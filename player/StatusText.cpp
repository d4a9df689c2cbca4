// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusText.h"

#include <algorithm>

namespace StatusText {

// Builds the French sentences shown as the player's status, each from its arguments alone, with no
// state kept between calls. Texts that tell a failure take their wording from reason(), which
// turns a FailureCause into a sentence; failed() shows it bare, while the waiting and reconnecting
// texts wrap it with what happens next. Delays go through inSeconds(), so that waits read alike,
// and decoder names through codecName().
QString ready()
{
    return QStringLiteral("Prêt");
}

QString stopped()
{
    return QStringLiteral("Arrêté");
}

QString connecting(const QString &host)
{
    return QStringLiteral("Connexion à %1…").arg(host);
}

QString connectingOverTcp(const QString &host)
{
    return QStringLiteral("Connexion à %1 (MMS sur TCP)…").arg(host);
}

QString buffering(int percent)
{
    // Zero is a known level and is shown as 0 %; only a negative value drops the figure.
    if (percent < 0)
        return QStringLiteral("Mise en mémoire tampon…");
    return QStringLiteral("Mise en mémoire tampon : %1 %").arg(percent);
}

QString slowLink(int percent)
{
    const QString slow = QStringLiteral("Connexion trop lente pour cette station — ");
    if (percent < 0)
        return slow + QStringLiteral("mise en mémoire tampon…");
    return slow + QStringLiteral("mise en mémoire tampon : %1 %").arg(percent);
}

// The engine's decoder names, as listeners know the formats.
static QString codecName(const QString &codec)
{
    // Several decoders can share one shown name, so a listener sees MP3 whether mp3 or mp3float
    // does the work.
    static const struct
    {
        const char *decoder;
        const char *shown;
    } names[] = {
        {"mp3", "MP3"},       {"mp3float", "MP3"},   {"aac", "AAC"},   {"aac_fixed", "AAC"},
        {"vorbis", "Vorbis"}, {"opus", "Opus"},      {"flac", "FLAC"}, {"wmav1", "WMA"},
        {"wmav2", "WMA"},     {"wmapro", "WMA Pro"},
    };
    for (const auto &name : names) {
        if (codec == QLatin1String(name.decoder))
            return QString::fromLatin1(name.shown);
    }
    // A decoder missing from the table shows its own name in capitals, and an empty name stays
    // empty, which playing() relies on to leave it out.
    return codec.toUpper();
}

QString playing(const QString &name, const QString &codec, int kbps)
{
    QString details = codecName(codec);
    if (kbps > 0) {
        // The comma goes in only between two known details: mp3float at 128 gives "MP3, 128
        // kbit/s", an empty codec just "128 kbit/s".
        if (!details.isEmpty())
            details += QStringLiteral(", ");
        details += QStringLiteral("%1 kbit/s").arg(kbps);
    }
    // The name is joined with + and not put through arg(), so a station name containing something
    // like %1 is shown as it is.
    QString text = QStringLiteral("Lecture: ") + name;
    if (!details.isEmpty())
        text += QStringLiteral(" (") + details + u')';
    return text;
}

static QString reason(const FailureCause &cause, const QString &host)
{
    switch (cause.kind) {
    case FailureCause::Refused:
        return QStringLiteral("Station injoignable : connexion refusée");
    case FailureCause::UnknownHost:
        return QStringLiteral("Nom d'hôte inconnu : %1").arg(host);
    case FailureCause::Unreachable:
        return QStringLiteral("Station injoignable : réseau inaccessible");
    case FailureCause::HttpError:
        // The order matters: 503 stops here, 401 and 403 at the next test, and what remains below
        // 500, such as 404 or 400, reads as a station not found.
        if (cause.httpCode >= 500)
            return QStringLiteral("Erreur du serveur (HTTP %1)").arg(cause.httpCode);
        if (cause.httpCode == 401 || cause.httpCode == 403)
            return QStringLiteral("Accès refusé par la station (erreur HTTP %1)")
                .arg(cause.httpCode);
        return QStringLiteral("Station introuvable (erreur HTTP %1)").arg(cause.httpCode);
    case FailureCause::Timeout:
        return QStringLiteral("Délai dépassé : aucun son reçu de la station");
    case FailureCause::Stalled:
        return QStringLiteral("Le flux ne transmet plus de son");
    case FailureCause::Ended:
        return QStringLiteral("La station a fermé le flux");
    case FailureCause::FellBehind:
        return QStringLiteral("Connexion trop lente : la station a coupé le flux");
    case FailureCause::Format:
        return QStringLiteral("Format non reconnu : la station n'envoie pas de son");
    case FailureCause::UnsafePlaylist:
        return QStringLiteral("Liste de lecture refusée : elle ne désigne aucun flux réseau");
    case FailureCause::EmptyPlaylist:
        return QStringLiteral("Liste de lecture vide");
    case FailureCause::NoAudioOutput:
        return QStringLiteral("Sortie audio indisponible");
    case FailureCause::Unknown:
        // Leaves the switch for the general sentence below, so the result is never empty, which
        // lowered() needs.
        break;
    }
    return QStringLiteral("Station injoignable : échec de l'ouverture du flux");
}

QString failed(const FailureCause &cause, const QString &host)
{
    return reason(cause, host);
}

// "dans 2 s": whole seconds, never "dans 0 s".
static QString inSeconds(int delayMs)
{
    // Rounds up, so the wait is not announced shorter than it is: 1000 ms gives 1, 1001 ms gives
    // 2. Zero or less is raised to 1.
    return QStringLiteral("dans %1 s").arg(std::max(1, (delayMs + 999) / 1000));
}

static QString lowered(QString text)
{
    // The text must hold at least one character. It is taken by value, so the caller's string
    // keeps its capital.
    text[0] = text.at(0).toLower();
    return text;
}

QString interrupted()
{
    return QStringLiteral("Flux interrompu…");
}

QString retrying(const QString &host, int attempt)
{
    return QStringLiteral("Connexion à %1 (essai %2)…").arg(host).arg(attempt);
}

QString waiting(const FailureCause &cause, const QString &host, int delayMs)
{
    return reason(cause, host) + QStringLiteral(" — nouvel essai ") + inSeconds(delayMs);
}

QString reconnecting(const FailureCause &cause, const QString &host, int attempt)
{
    // The reason lands mid-sentence, hence the small first letter: "Station injoignable" becomes
    // "station injoignable". The arg() calls fill the markers from the lowest number up, so their
    // order must follow the sentence.
    return QStringLiteral("Flux interrompu — %1 — reconnexion (essai %2)…")
        .arg(lowered(reason(cause, host)))
        .arg(attempt);
}

QString reconnectingIn(const FailureCause &cause, const QString &host, int attempt, int delayMs)
{
    return QStringLiteral("Flux interrompu — %1 — reconnexion (essai %2) %3")
        .arg(lowered(reason(cause, host)))
        .arg(attempt)
        .arg(inSeconds(delayMs));
}

QString outputRetrying()
{
    return QStringLiteral("Sortie audio indisponible — nouvel essai…");
}

QString outputWaiting(int delayMs)
{
    // With the rounding of inSeconds(), 500 ms reads "dans 1 s" and 1500 ms "dans 2 s".
    return QStringLiteral("Sortie audio indisponible — nouvel essai ") + inSeconds(delayMs);
}

QString engineRestarting()
{
    return QStringLiteral("Lecteur audio bloqué — redémarrage…");
}

QString engineWaiting(int delayMs)
{
    return QStringLiteral("Lecteur audio bloqué — nouvel essai ") + inSeconds(delayMs);
}

QString paused()
{
    return QStringLiteral("En pause — Play pour reprendre");
}

} // namespace StatusText
