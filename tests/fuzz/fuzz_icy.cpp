// SPDX-License-Identifier: GPL-3.0-or-later
// What an ICY server says about its stream: the header lines and the
// metadata block FFmpeg hands over, raw bytes from the network.
#include "FuzzSupport.h"
#include "IcyMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = fuzzBytes(data, size);

    // The title is a piece of the block, after its key, with no padding.
    const QByteArray title = IcyMetadata::streamTitle(raw);
    FUZZ_CHECK(title.size() <= raw.size());
    FUZZ_CHECK(!title.contains('\0'));
    if (!title.isEmpty())
        FUZZ_CHECK(raw.contains(QByteArray("StreamTitle='").append(title)));

    // Every header kept is an icy-* name, lower case, with a value from a
    // line of its own.
    const QVariantMap headers = IcyMetadata::headers(raw);
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        FUZZ_CHECK(it.key().startsWith(QLatin1String("icy-")));
        FUZZ_CHECK(it.key() == it.key().toLower());
        FUZZ_CHECK(!it.value().toByteArray().contains('\n'));
    }
    return 0;
}
