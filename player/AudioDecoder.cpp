// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// The channel layouts of FFmpeg 5.1 and later (AVChannelLayout, and
// swr_alloc_set_opts2), the only ones that are not deprecated on 7.1.
#if LIBAVCODEC_VERSION_INT < AV_VERSION_INT(59, 37, 100) \
    || LIBSWRESAMPLE_VERSION_INT < AV_VERSION_INT(4, 7, 100)
#error "FFmpeg 5.1 or later is needed"
#endif

namespace {

QByteArray errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QByteArray(text);
}

// A layout with an order of its own, for a stream that names none.
AVChannelLayout layoutOf(const AVChannelLayout &layout)
{
    AVChannelLayout result;
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
        av_channel_layout_copy(&result, &layout);
    } else {
        av_channel_layout_default(&result, layout.nb_channels);
    }
    return result;
}

} // namespace

AudioDecoder::AudioDecoder(const AVCodecParameters &parameters)
{
    const AVCodec *codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) {
        m_failure = QByteArray("no decoder for ").append(avcodec_get_name(parameters.codec_id));
        return;
    }
    m_codec = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    if (!m_codec || !m_frame) {
        m_failure = "out of memory";
        return;
    }
    int rc = avcodec_parameters_to_context(m_codec, &parameters);
    if (rc >= 0) {
        // One thread: a radio stream decodes in a fraction of real time, and
        // each thread more is a wake-up more.
        m_codec->thread_count = 1;
        rc = avcodec_open2(m_codec, codec, nullptr);
    }
    if (rc < 0)
        m_failure = errorText(rc);
}

AudioDecoder::~AudioDecoder()
{
    swr_free(&m_resampler);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codec);
}

bool AudioDecoder::decode(const AVPacket &packet, const Sink &sink)
{
    if (avcodec_send_packet(m_codec, &packet) < 0)
        return true;
    while (avcodec_receive_frame(m_codec, m_frame) >= 0) {
        // A frame in a format that cannot be played is skipped.
        const bool more = !follow(*m_frame) || convert(sink);
        av_frame_unref(m_frame);
        if (!more)
            return false;
    }
    return true;
}

long long AudioDecoder::bitRate() const
{
    return m_codec ? m_codec->bit_rate : 0;
}

// Sets the resampler up for the frame's format, when it is new.
bool AudioDecoder::follow(const AVFrame &frame)
{
    // Not const: FFmpeg 5.1's resampler takes the layouts as non-const.
    AVChannelLayout in = layoutOf(frame.ch_layout);
    const bool same = m_resampler && frame.sample_rate == m_inRate && frame.format == m_inFormat
        && in.nb_channels == m_inChannels && in.u.mask == m_inMask;
    if (same || frame.sample_rate <= 0 || in.nb_channels <= 0) {
        av_channel_layout_uninit(&in);
        return same;
    }
    swr_free(&m_resampler);
    AVChannelLayout out;
    av_channel_layout_default(&out, in.nb_channels);
    const int rc
        = swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, frame.sample_rate, &in,
                              AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    m_inRate = frame.sample_rate;
    m_inFormat = frame.format;
    m_inChannels = in.nb_channels;
    m_inMask = in.u.mask;
    av_channel_layout_uninit(&in);
    if (rc < 0 || swr_init(m_resampler) < 0) {
        swr_free(&m_resampler);
        return false;
    }
    m_out = AudioFormat{m_inRate, m_inChannels};
    return true;
}

bool AudioDecoder::convert(const Sink &sink)
{
    const int room = swr_get_out_samples(m_resampler, m_frame->nb_samples);
    if (room <= 0)
        return true;
    m_samples.resize(std::size_t(room) * std::size_t(m_out.channels));
    auto *out = reinterpret_cast<uint8_t *>(m_samples.data());
    // FFmpeg 5.1 takes non-const pointers here, 7.1 const ones: this form
    // converts to both.
    const int made
        = swr_convert(m_resampler, &out, room, const_cast<const uint8_t **>(m_frame->extended_data),
                      m_frame->nb_samples);
    if (made <= 0)
        return true;
    ++m_frames;
    return sink(m_out, m_samples.data(),
                std::size_t(made) * std::size_t(m_out.channels) * sizeof(int16_t));
}
