// decode_check.exe, a tool of the Windows lanes (not shipped): decodes
// every audio and video stream of one file with the static FFmpeg that
// kerfmarker.dll and kerfcut.exe carry, and prints one line per stream,
//
//   stream 0: h264 100
//
// (its index, codec and how many frames it decoded; 0 when it has no
// decoder here), and FFmpeg's error messages, as `ffmpeg -v error` would,
// on stderr. Exit status 1 when the file cannot be read or a decoder
// fails. The lanes compare its counts with ffprobe's on Linux:
// the Windows build decodes what the Linux build decodes.
#include <cstdio>
#include <vector>

#include "av_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

struct StreamDecoder {
    kerf::CodecContextPtr codec;
    long frames = 0;
};

// The stream's decoder, opened single-threaded, or none.
kerf::CodecContextPtr OpenDecoder(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) return nullptr;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) return nullptr;
    kerf::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), par) < 0) return nullptr;
    codec->pkt_timebase = stream->time_base;
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;
    return codec;
}

// Sends one packet (nullptr drains) and counts the frames it gives; false
// on a decoding error.
bool Decode(StreamDecoder& stream, const AVPacket* packet, AVFrame* frame) {
    int rc = avcodec_send_packet(stream.codec.get(), packet);
    if (rc < 0 && rc != AVERROR_EOF) return false;
    while ((rc = avcodec_receive_frame(stream.codec.get(), frame)) >= 0) {
        ++stream.frames;
        av_frame_unref(frame);
    }
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_check FILE\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, argv[1], nullptr, nullptr) < 0) return 1;
    const kerf::InputContextPtr input(ctx);
    if (avformat_find_stream_info(ctx, nullptr) < 0) return 1;
    std::vector<StreamDecoder> streams(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) streams[i].codec = OpenDecoder(ctx->streams[i]);

    const kerf::PacketPtr packet(av_packet_alloc());
    const kerf::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return 1;
    bool clean = true;
    while (av_read_frame(ctx, packet.get()) >= 0) {
        StreamDecoder& stream = streams[unsigned(packet->stream_index)];
        if (stream.codec) clean &= Decode(stream, packet.get(), frame.get());
        av_packet_unref(packet.get());
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (streams[i].codec) clean &= Decode(streams[i], nullptr, frame.get());
        std::printf("stream %u: %s %ld\n", i, avcodec_get_name(ctx->streams[i]->codecpar->codec_id),
                    streams[i].frames);
    }
    return clean ? 0 : 1;
}
