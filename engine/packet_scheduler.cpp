#include "packet_scheduler.h"
namespace kerf {
PacketPtr CopyPacket(const AVPacket*) { return nullptr; }
void FreePacket(AVPacket*) {}
double PacketSeconds(const AVPacket*, const AVFormatContext*) { return 0; }
PacketReader::PacketReader(AVFormatContext* ctx) : input_ctx(ctx) {}
PacketPtr PacketReader::ReadPacket() { return nullptr; }
PacketScheduler::PacketScheduler(AVFormatContext* ctx) : reader(ctx), input_ctx(ctx), backlog_stream(-1) {}
bool PacketScheduler::NeedsPackets() const { return false; }
void PacketScheduler::FillQueues() {}
PacketPtr PacketScheduler::NextPacket() { return nullptr; }
void PacketScheduler::ClearBacklog() {}
PacketPtr PacketScheduler::TakeNewestFromBacklog() { return nullptr; }
PacketPtr PacketScheduler::TakeOldestFromBacklog() { return nullptr; }
}  // namespace kerf
