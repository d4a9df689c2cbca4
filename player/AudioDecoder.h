// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioOutput.h"

#include <QByteArray>
#include <functional>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// One stream's decoder (libavcodec) and its conversion (libswresample) to
// interleaved 16-bit samples at the stream's own rate and channel count. The
// rate or the channels may change mid-stream: the conversion follows, and
// the sound goes out in the new format.
class AudioDecoder
{
public:
    // Takes the samples of one decoded frame; false stops decoding.
    using Sink = std::function<bool(const AudioFormat &, const int16_t *, std::size_t)>;

    explicit AudioDecoder(const AVCodecParameters &parameters);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    // Empty when the decoder opened; else why not (English).
    QByteArray failure() const { return m_failure; }
    // Damaged packets are skipped, as a live stream has them; false only when
    // the sink said stop.
    bool decode(const AVPacket &packet, const Sink &sink);
    // Frames decoded so far.
    long long frames() const { return m_frames; }
    // The stream's bits a second, as the decoder reads them; 0 when unknown.
    long long bitRate() const;

private:
    bool convert(const Sink &sink);
    bool follow(const AVFrame &frame);

    AVCodecContext *m_codec = nullptr;
    AVFrame *m_frame = nullptr;
    SwrContext *m_resampler = nullptr;
    // What the resampler was set up for.
    int m_inRate = 0;
    int m_inFormat = -1;
    int m_inChannels = 0;
    unsigned long long m_inMask = 0;
    AudioFormat m_out;
    std::vector<int16_t> m_samples;
    QByteArray m_failure;
    long long m_frames = 0;
};
