// Audio re-encoding (MP2 becomes MP3): every kept packet is decoded, its
// samples join the stream's FIFO as 16-bit interleaved audio, and each
// whole encoder frame is encoded and written. Leftovers wait for the next
// packet, so the audio on both sides of a cut is one continuous sequence
// of frames, timed by the count of samples encoded.
#include "audio_reencode.h"

#include <cstring>

#include "cutter.h"

namespace kerf {

namespace {

constexpr int kBytesPerSample = 2;  // 16-bit samples in the FIFO

// A converter between two sample formats and channel layouts at one rate.
SwrPtr MakeConverter(const AVChannelLayout& out_layout, AVSampleFormat out_format,
                     const AVChannelLayout& in_layout, AVSampleFormat in_format, int rate) {
    SwrContext* swr = nullptr;
    // The layouts are only read; this library generation's declaration
    // lacks the const.
    if (swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&out_layout), out_format, rate,
                            const_cast<AVChannelLayout*>(&in_layout), in_format, rate, 0,
                            nullptr) < 0)
        return nullptr;
    SwrPtr converter(swr);
    if (swr_init(swr) < 0) return nullptr;
    return converter;
}

// Puts one decoded block into the FIFO as 16-bit interleaved samples in the
// encoder's channel layout. A block that would fill the FIFO is dropped
// (its content must stay below the capacity). False when memory runs out.
bool CollectSamples(StreamMapEntry& entry, const AVFrame* decoded) {
    const AVCodecContext* enc = entry.out_codec.get();
    SampleFifo& fifo = entry.sample_fifo;
    const int32_t bytes = decoded->nb_samples * enc->ch_layout.nb_channels * kBytesPerSample;
    if (bytes <= 0 || fifo.Size() + bytes >= fifo.Capacity()) return true;
    if (decoded->format == AV_SAMPLE_FMT_S16 &&
        av_channel_layout_compare(&decoded->ch_layout, &enc->ch_layout) == 0) {
        fifo.Write(decoded->data[0], bytes);
        return true;
    }
    if (!entry.fifo_converter) {
        entry.fifo_converter =
            MakeConverter(enc->ch_layout, AV_SAMPLE_FMT_S16, decoded->ch_layout,
                          AVSampleFormat(decoded->format), decoded->sample_rate);
        if (!entry.fifo_converter) return false;
    }
    AvBufferPtr samples(static_cast<uint8_t*>(av_malloc(size_t(bytes))));
    if (!samples) return false;
    uint8_t* planes[1] = {samples.get()};
    const int converted =
        swr_convert(entry.fifo_converter.get(), planes, decoded->nb_samples,
                    const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
    if (converted > 0)
        fifo.Write(samples.get(), converted * enc->ch_layout.nb_channels * kBytesPerSample);
    return true;
}

// One encoder frame made from `samples` 16-bit interleaved samples per
// channel, in the encoder's own sample format (libmp3lame takes planar
// samples only).
FramePtr FrameFromChunk(StreamMapEntry& entry, const uint8_t* chunk, int samples) {
    const AVCodecContext* enc = entry.out_codec.get();
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->nb_samples = samples;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    if (enc->sample_fmt == AV_SAMPLE_FMT_S16) {
        std::memcpy(frame->data[0], chunk,
                    size_t(samples) * size_t(enc->ch_layout.nb_channels) * kBytesPerSample);
    } else {
        if (!entry.encoder_converter) {
            entry.encoder_converter = MakeConverter(enc->ch_layout, enc->sample_fmt, enc->ch_layout,
                                                    AV_SAMPLE_FMT_S16, enc->sample_rate);
            if (!entry.encoder_converter) return nullptr;
        }
        const uint8_t* in[1] = {chunk};
        if (swr_convert(entry.encoder_converter.get(), frame->extended_data, samples, in,
                        samples) != samples)
            return nullptr;
    }
    frame->pts = av_rescale_q(entry.encoded_samples, AVRational{1, enc->sample_rate},
                              enc->time_base);
    entry.encoded_samples += samples;
    return frame;
}

// Writes whatever packets the encoder hands out, with the encoder's pts in
// the output stream's time base. Every audio packet is a key packet.
void WriteEncodedAudio(CKerfmark& cutter, StreamMapEntry& entry) {
    AVCodecContext* enc = entry.out_codec.get();
    PacketPtr packet(av_packet_alloc());
    if (!packet) return;
    const AVRational out_time_base = cutter.output_ctx->streams[entry.output_index]->time_base;
    while (avcodec_receive_packet(enc, packet.get()) >= 0) {
        av_packet_rescale_ts(packet.get(), enc->time_base, out_time_base);
        packet->dts = packet->pts;
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = entry.output_index;
        cutter.WriteToMuxer(packet.get());
    }
}

// Encodes a chunk of `samples` samples per channel and writes what comes out.
void EncodeChunk(CKerfmark& cutter, StreamMapEntry& entry, const uint8_t* chunk, int samples) {
    FramePtr frame = FrameFromChunk(entry, chunk, samples);
    if (!frame || avcodec_send_frame(entry.out_codec.get(), frame.get()) < 0) return;
    WriteEncodedAudio(cutter, entry);
}

// At the end of the run: the samples left in the FIFO go out as a short
// last frame where the encoder takes one, then the encoder is drained.
void FlushAudioEncoder(CKerfmark& cutter, StreamMapEntry& entry) {
    AVCodecContext* enc = entry.out_codec.get();
    const int32_t frame_bytes = enc->ch_layout.nb_channels * kBytesPerSample;
    const int32_t left = entry.sample_fifo.Size();
    if (left >= frame_bytes && (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
        AvBufferPtr chunk(static_cast<uint8_t*>(av_malloc(size_t(left))));
        if (chunk && entry.sample_fifo.Read(chunk.get(), left) == 0)
            EncodeChunk(cutter, entry, chunk.get(), left / frame_bytes);
    }
    if (avcodec_send_frame(enc, nullptr) == 0) WriteEncodedAudio(cutter, entry);
    entry.codecs_ok = false;  // a drained encoder takes no more frames
}

// One whole encoder frame of every channel, in bytes of the FIFO.
int32_t ChunkBytes(const AVCodecContext* enc) {
    return enc->ch_layout.nb_channels * enc->frame_size * kBytesPerSample;
}

}  // namespace

int TakeWholeChunks(SampleFifo& fifo, int32_t chunk_bytes, uint8_t* chunk,
                    const std::function<void(const uint8_t* chunk)>& encode) {
    int chunks = 0;
    while (chunk_bytes > 0 && fifo.Read(chunk, chunk_bytes) == 0) {
        encode(chunk);
        ++chunks;
    }
    return chunks;
}

void FlushAudioEncoders(CKerfmark& cutter) {
    for (size_t s = 0; s < cutter.stream_map.size(); ++s) {
        StreamMapEntry& entry = *cutter.stream_map[s];
        if (entry.mode == kModeReencode && entry.codecs_ok && entry.sample_fifo.HasBuffer() &&
            entry.out_codec && entry.out_codec->codec_type == AVMEDIA_TYPE_AUDIO)
            FlushAudioEncoder(cutter, entry);
    }
}

// Decodes one kept packet and encodes every whole frame of samples the FIFO
// then holds. False when the decoder reports an error.
bool CKerfmark::ReencodeAudioPacket(AVPacket* packet) {
    StreamMapEntry& entry = *stream_map[size_t(packet->stream_index)];
    AVCodecContext* dec = entry.in_codec.get();
    const AVCodecContext* enc = entry.out_codec.get();
    // An encoder taking fewer than two samples a frame has nothing to be
    // collected for.
    if (!entry.codecs_ok || !entry.sample_fifo.HasBuffer() || enc->frame_size < 2) return true;
    const int32_t chunk_bytes = ChunkBytes(enc);
    FramePtr decoded(av_frame_alloc());
    AvBufferPtr chunk(static_cast<uint8_t*>(av_malloc(size_t(chunk_bytes))));
    if (!decoded || !chunk) return true;
    if (avcodec_send_packet(dec, packet) < 0) return false;
    for (;;) {
        const int rc = avcodec_receive_frame(dec, decoded.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        const bool collected = CollectSamples(entry, decoded.get());
        av_frame_unref(decoded.get());
        if (!collected) return true;  // out of memory: the rest of the packet is abandoned
        TakeWholeChunks(entry.sample_fifo, chunk_bytes, chunk.get(),
                        [&](const uint8_t* samples) {
                            EncodeChunk(*this, entry, samples, enc->frame_size);
                        });
    }
}

}  // namespace kerf
