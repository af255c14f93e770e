// Heap packets: each AVPacket has one owner, and copies share the payload
// through FFmpeg's reference counting.
#include "packet.h"

namespace kerf {

PacketPtr CopyPacket(const AVPacket* packet) {
    PacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), packet) < 0) return nullptr;
    return copy;
}

void FreePacket(AVPacket* packet) {
    if (packet) av_packet_free(&packet);
}

double PacketSeconds(const AVPacket* packet, const AVFormatContext* input_ctx) {
    const AVStream* stream = input_ctx->streams[packet->stream_index];
    // The difference is formed in floating point: exact for every real
    // timestamp, and free of overflow for a packet without pts, which thus
    // lies far before the start.
    double ticks = double(packet->pts);
    if (stream->start_time != AV_NOPTS_VALUE) ticks -= double(stream->start_time);
    const double unit = double(stream->time_base.num) / double(stream->time_base.den);
    return unit * ticks;
}

}  // namespace kerf
