// MPEG-1/2 video cut into frames from the pieces a demuxer reads when it
// does not parse (a transport stream's PES payloads, a program stream's
// packs): one fast scan for start codes, and bytes are copied only for a
// frame that spans pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "av_handles.h"

namespace kerf {

// The offset of the first start code prefix 00 00 01 lying whole in
// data[from, size), or size when there is none.
size_t FindStartCodePrefix(const uint8_t* data, size_t from, size_t size);

// Frames are cut where FFmpeg's MPEG video parser cuts them: at the first
// start code other than a slice after the slices of a frame picture or of
// a second field (a field pair is one frame), and just after a sequence end
// code. A frame takes the pts, dts and pos of the last piece with a
// timestamp that began after the picture before and no later than its own
// first picture start code; its pos is otherwise that of the piece it
// begins in, whose other properties it keeps. Its duration and flags are
// left for the caller, who reads its headers.
class MpegVideoFrames {
public:
    // The next piece of the stream, as the demuxer read it. The frames it
    // completes are appended to `frames`. False when memory runs out.
    bool Push(PacketPtr piece, std::deque<PacketPtr>& frames);
    // The end of the stream: the frame under way goes out.
    bool Flush(std::deque<PacketPtr>& frames);
    // After a seek: what is held is dropped.
    void Reset();

private:
    struct Stamp {
        int64_t offset, pts, dts, pos;
    };
    enum class Wanted { kExtensionId, kPictureStructure };
    struct Request {
        int64_t offset;
        Wanted what;
    };

    bool OnStartCode(int64_t at, uint8_t code, std::deque<PacketPtr>& frames);
    void OnPicture(int64_t at);
    // Reads the byte at `offset` now if the piece holds it, else when the
    // next piece comes.
    void Want(int64_t offset, Wanted what);
    void Resolve(const Request& request, uint8_t byte);
    bool EndFrameAt(int64_t at, std::deque<PacketPtr>& frames);
    PacketPtr FrameBytes(int64_t from, int64_t to) const;
    void StampFrame(AVPacket* frame) const;
    void StartFrame(int64_t at);

    // The pieces that hold the frame under way, with their offsets in the
    // stream since the last reset.
    std::deque<PacketPtr> pieces;
    std::deque<int64_t> piece_offsets;
    int64_t end_offset = 0;
    // The last bytes read, for a start code split between pieces.
    uint32_t recent = 0xFFFFFFFF;
    std::deque<Stamp> stamps;
    std::deque<Request> requests;

    // The frame under way.
    int64_t frame_start = 0;
    bool in_slices = false;  // of a frame picture or a second field
    bool open_field = false;  // a first field waits for its second
    bool picture_seen = false;
    bool stamped = false;
    Stamp stamp{};
};

}  // namespace kerf
