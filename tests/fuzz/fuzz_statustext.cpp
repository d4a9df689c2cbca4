// SPDX-License-Identifier: GPL-3.0-or-later
// FFmpeg's messages carry the server's words (an HTTP reason, a host name
// from a playlist) and the station's announced name comes from its headers:
// both reach the status text.
#include "FuzzSupport.h"
#include "StatusText.h"
#include "StreamText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    const FailureCause cause = FailureCause::fromMessage(QString::fromUtf8(input));
    FUZZ_CHECK(cause.kind >= FailureCause::Unknown && cause.kind <= FailureCause::NoAudioOutput);
    if (cause.kind == FailureCause::HttpError)
        FUZZ_CHECK(cause.httpCode >= 100 && cause.httpCode <= 999);
    else
        FUZZ_CHECK(cause.httpCode == 0);

    const QString host = QStringLiteral("radio.example");
    // Every text that words a cause, final or waiting: none of them may pass
    // for playing, whatever the server said.
    for (const QString &text :
         {StatusText::failed(cause, host), StatusText::waiting(cause, host, 15000),
          StatusText::reconnecting(cause, host, 7),
          StatusText::reconnectingIn(cause, host, 7, 30000)}) {
        FUZZ_CHECK(!text.isEmpty());
        FUZZ_CHECK(!text.contains(QLatin1String("Lecture")));
    }

    // The announced name, decoded as the player decodes it (the codec is the
    // engine's decoder name, not the server's word).
    const QString name = StreamText::decode(input);
    const QString playing = StatusText::playing(name.isEmpty() ? host : name, QStringLiteral("mp3"),
                                                static_cast<int>(size));
    FUZZ_CHECK(playing.startsWith(QLatin1String("Lecture: ")));
    FUZZ_CHECK(!playing.contains(u'\n'));
    return 0;
}
