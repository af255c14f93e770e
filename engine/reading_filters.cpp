/*
 * Runs streams through FFmpeg bitstream filters chosen by codec. FilterStreamParameters uses a
 * short-lived filter per stream just for its output parameters, while ReadingFilters keeps its
 * filters for as long as it lives and sends packets through them.
 */
#include "reading_filters.h"

#include "media_rules.h"

namespace kerf {
namespace {

// A filter made for a stream's parameters, initialised; null for a codec
// without a reading filter or when it cannot be made.
BitstreamFilterPtr MakeFilter(const AVStream* stream) {
    const char* name = ReadingFilterOf(stream->codecpar->codec_id);
    const AVBitStreamFilter* filter = name ? av_bsf_get_by_name(name) : nullptr;
    if (!filter) return nullptr;
    AVBSFContext* ctx = nullptr;
    if (av_bsf_alloc(filter, &ctx) < 0) return nullptr;
    BitstreamFilterPtr owned(ctx);
    if (avcodec_parameters_copy(ctx->par_in, stream->codecpar) < 0) return nullptr;
    // The input parameters and time base have to be in place before av_bsf_init, which works out
    // par_out from them.
    ctx->time_base_in = stream->time_base;
    if (av_bsf_init(ctx) < 0) return nullptr;
    return owned;
}

}  // namespace

bool FilterStreamParameters(AVFormatContext* input_ctx) {
    for (unsigned i = 0; i < input_ctx->nb_streams; ++i) {
        AVStream* stream = input_ctx->streams[i];
        const char* name = ReadingFilterOf(stream->codecpar->codec_id);
        // Tested ahead of MakeFilter, whose null would not tell a missing filter from one that
        // failed.
        if (!name || !av_bsf_get_by_name(name)) continue;
        const BitstreamFilterPtr filter = MakeFilter(stream);
        // On failure, streams earlier in the loop already have their new parameters.
        if (!filter || avcodec_parameters_copy(stream->codecpar, filter->par_out) < 0) return false;
    }
    return true;
}

ReadingFilters::ReadingFilters(const AVFormatContext* input_ctx) {
    filters.resize(input_ctx->nb_streams);
    for (unsigned i = 0; i < input_ctx->nb_streams; ++i) filters[i] = MakeFilter(input_ctx->streams[i]);
}

bool ReadingFilters::Filter(AVPacket* packet) {
    const int s = packet->stream_index;
    // A stream index beyond those counted at construction passes unchanged, like a null slot.
    if (s < 0 || size_t(s) >= filters.size() || !filters[size_t(s)]) return true;
    AVBSFContext* filter = filters[size_t(s)].get();
    if (av_bsf_send_packet(filter, packet) < 0) {
        // A failed send leaves the data with the caller, so it is released here; a successful one
        // empties the packet, ready to receive the output.
        av_packet_unref(packet);
        return false;
    }
    return av_bsf_receive_packet(filter, packet) >= 0;
}

}  // namespace kerf
