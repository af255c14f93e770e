// codec_check.exe, a tool of the Windows lanes (not shipped), runs the
// static FFmpeg that kerfmarker.dll and kerfcut.exe carry.
//
//   codec_check FILE            decodes every audio and video stream of
//                               FILE and prints one line per stream,
//                               "stream 0: h264 100" (its index, codec and
//                               how many frames it decoded; 0 when it has
//                               no decoder here)
//   codec_check --encode NAME   encodes 25 small pictures with the video
//                               encoder NAME (libx264, libx265) and prints
//                               "NAME: 25 pictures"
//
// FFmpeg's error messages go to stderr, as with `ffmpeg -v error`. Exit
// status 1 when the file cannot be read or a codec fails. The lanes compare
// the counts with ffprobe's on Linux: the Windows build decodes what the
// Linux build decodes, and its H.264/HEVC encoders run.
#include <cstdio>
#include <cstring>
#include <string>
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

// Encodes 25 grey 64x48 pictures at 25 per second, single-threaded, and
// counts the packets that come out once the encoder is drained.
int EncodeCheck(const char* name) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (!encoder) return 1;
    kerf::CodecContextPtr codec(avcodec_alloc_context3(encoder));
    const kerf::FramePtr frame(av_frame_alloc());
    const kerf::PacketPtr packet(av_packet_alloc());
    if (!codec || !frame || !packet) return 1;
    codec->width = 64;
    codec->height = 48;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{1, 25};
    codec->framerate = AVRational{25, 1};
    codec->thread_count = 1;
    AVDictionary* options = nullptr;
    if (std::string(name) == "libx265")
        av_dict_set(&options, "x265-params", "pools=none:frame-threads=1:log-level=error", 0);
    const int opened = avcodec_open2(codec.get(), encoder, &options);
    av_dict_free(&options);
    if (opened < 0) return 1;
    frame->width = codec->width;
    frame->height = codec->height;
    frame->format = codec->pix_fmt;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return 1;
    long packets = 0;
    for (int i = 0; i <= 25; ++i) {
        const bool drain = i == 25;
        if (!drain) {
            if (av_frame_make_writable(frame.get()) < 0) return 1;
            for (int plane = 0; plane < 3; ++plane)
                std::memset(frame->data[plane], 128 + i,
                            size_t(frame->linesize[plane]) * (plane ? 24 : 48));
            frame->pts = i;
        }
        if (avcodec_send_frame(codec.get(), drain ? nullptr : frame.get()) < 0) return 1;
        int rc;
        while ((rc = avcodec_receive_packet(codec.get(), packet.get())) >= 0) {
            ++packets;
            av_packet_unref(packet.get());
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return 1;
    }
    std::printf("%s: %ld pictures\n", name, packets);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (argc == 3 && std::string(argv[1]) == "--encode") return EncodeCheck(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: codec_check FILE | codec_check --encode NAME\n");
        return 2;
    }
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
