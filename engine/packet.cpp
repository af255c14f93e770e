// Heap packets: each AVPacket has one owner, and copies share the payload
// through FFmpeg's reference counting.
#include "packet.h"

#include <cstring>

namespace kerf {

bool ReplacePayload(AVPacket* packet, const std::vector<uint8_t>& bytes) {
    AVBufferRef* buffer = av_buffer_alloc(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buffer) return false;
    std::memcpy(buffer->data, bytes.data(), bytes.size());
    std::memset(buffer->data + bytes.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_buffer_unref(&packet->buf);
    packet->buf = buffer;
    packet->data = buffer->data;
    packet->size = int(bytes.size());
    return true;
}

PacketPtr CopyPacket(const AVPacket* packet) {
    PacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), packet) < 0) return nullptr;
    return copy;
}

namespace {

int64_t RescaleTimestamp(int64_t ts, AVRational from, AVRational to) {
    return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, from, to);
}

}  // namespace

PacketPtr CopyToOutput(const AVPacket* packet, AVRational in_time_base, AVRational out_time_base,
                       int output_index) {
    PacketPtr copy = CopyPacket(packet);
    if (!copy) return nullptr;
    copy->stream_index = output_index;
    copy->pts = RescaleTimestamp(packet->pts, in_time_base, out_time_base);
    copy->dts = RescaleTimestamp(packet->dts, in_time_base, out_time_base);
    copy->duration = av_rescale_q(packet->duration, in_time_base, out_time_base);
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
