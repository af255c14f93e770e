// Heap packets: AVPackets with one owner at a time, and the time of a
// packet in seconds.
#pragma once

#include <cstdint>
#include <vector>

#include "av_handles.h"

namespace kerf {

// A new packet that holds its own reference to the payload (shared through
// FFmpeg's reference counting; payloads are never written after reading).
// It stays valid after the original is freed. Null when memory runs out.
PacketPtr CopyPacket(const AVPacket* packet);

// A copy of a kept packet for output stream `output_index`, its timestamps
// and duration converted from the input stream's time base to the output
// stream's (dts as it was; a video writer replaces it). Null when memory
// runs out.
PacketPtr CopyToOutput(const AVPacket* packet, AVRational in_time_base, AVRational out_time_base,
                       int output_index);

// The packet's payload replaced by `bytes`, its other fields kept. False
// when memory runs out; the packet is then as it was.
bool ReplacePayload(AVPacket* packet, const std::vector<uint8_t>& bytes);

// Gives a packet back; null is ignored.
void FreePacket(AVPacket* packet);

// The packet's presentation time in seconds from the start of its stream.
double PacketSeconds(const AVPacket* packet, const AVFormatContext* input_ctx);

}  // namespace kerf
