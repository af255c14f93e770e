// Owning handles for FFmpeg objects: each object has exactly one owner, and
// every error path gives it back.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace kerf {

// The FFmpeg free functions that take a pointer's address null only the by-value parameter here,
// which is enough because unique_ptr drops its own copy.
struct InputContextDeleter {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
// An output context also owns its open file, if any.
struct OutputContextDeleter {
    // The context is read without a null check, since unique_ptr calls its deleter only for a
    // non-null pointer.
    void operator()(AVFormatContext* ctx) const {
        // Closing comes before freeing because pb is reached through the context, and
        // avformat_free_context does not close it. Formats flagged AVFMT_NOFILE do their own I/O.
        if (ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
struct CodecContextDeleter {
    // This also frees extradata, so a replacement must come from the av_malloc family, as in
    // AddEncoderSetsToDescription.
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct PacketDeleter {
    // Drops only this packet's reference to its payload; other references keep the buffer alive.
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvFreeDeleter {
    // Pairs with av_malloc and av_mallocz only, never with new or malloc.
    void operator()(void* p) const { av_free(p); }
};
struct BitstreamFilterDeleter {
    void operator()(AVBSFContext* ctx) const { av_bsf_free(&ctx); }
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct SwrDeleter {
    void operator()(SwrContext* ctx) const { swr_free(&ctx); }
};

using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using AvBufferPtr = std::unique_ptr<uint8_t, AvFreeDeleter>;
using BitstreamFilterPtr = std::unique_ptr<AVBSFContext, BitstreamFilterDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;

}  // namespace kerf
