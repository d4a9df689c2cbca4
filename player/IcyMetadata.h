// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QVariantMap>

// What an ICY server (Shoutcast, Icecast) says about its stream, as FFmpeg's
// http protocol hands it over: the headers it answered with, and the last
// metadata block sent inside the stream. Both are raw bytes from the network
// in no declared encoding: passed on untouched, for the player's own reading.
namespace IcyMetadata {

// The icy-* header lines ("icy-name: Radio\n..."), as a map from the
// lower-case name to the value's bytes.
QVariantMap headers(const QByteArray &lines);

// The StreamTitle of a metadata block ("StreamTitle='A - B';StreamUrl='';"),
// which may itself hold quotes; empty when the block has none.
QByteArray streamTitle(const QByteArray &block);

} // namespace IcyMetadata
