// Where a part of the engine writes the packets it produces.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

namespace kerf {

// Takes one packet at a time. Which timestamps a packet carries (the input
// stream's or the output stream's) is the sink's contract with its writer.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual void Write(AVPacket* packet) = 0;
    // A packet could not be made for lack of memory: the writer's run fails.
    virtual void OutOfMemory() {}
};

}  // namespace kerf
