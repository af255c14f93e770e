// MPEG-1/2 video cut into frames from the pieces a demuxer reads when it
// does not parse (a transport stream's PES payloads, a program stream's
// packs): one fast scan for start codes, and bytes are copied only for a
// frame that spans pieces.
#pragma once

#include <cstdint>
#include <deque>

#include "av_handles.h"

namespace kerf {

// A frame cut from the pieces, with the timestamps of the piece whose
// bytes completed it when it was the first frame that piece completed
// (libavformat times a parsed frame with those), else AV_NOPTS_VALUE.
struct AssembledFrame {
    PacketPtr packet;
    int64_t next_pts = AV_NOPTS_VALUE;
    int64_t next_dts = AV_NOPTS_VALUE;
};

// Frames are cut where FFmpeg's MPEG video parser cuts them: at the first
// start code other than a slice after the slices of a frame picture or of
// a second field (a field pair is one frame), and just after a sequence end
// code. A frame is timed from its pieces as that parser times it (see
// FetchStamp); it keeps the other properties of the piece it begins in. Its
// duration and flags are left for the caller, who reads its headers.
class MpegVideoFrames {
public:
    // The next piece of the stream, as the demuxer read it. The frames it
    // completes are appended to `frames`. False when memory runs out.
    bool Push(PacketPtr piece, std::deque<AssembledFrame>& frames);
    // The end of the stream: the frame under way goes out.
    bool Flush(std::deque<AssembledFrame>& frames);
    // After a seek: what is held is dropped.
    void Reset();

    // A frame under way that grows beyond this (damage, or no video at all)
    // goes out as it is: memory stays bounded whatever the input.
    static constexpr int64_t kMaxFrameBytes = int64_t(32) << 20;

private:
    // A piece as the parser remembers it: where it lies, its times, and
    // whether a picture has taken them.
    struct RememberedPiece {
        int64_t offset, end, pts, dts, pos;
        bool taken;
    };
    // The parser remembers the last four pieces.
    static constexpr size_t kPiecesRemembered = 4;
    struct Stamp {
        int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, pos = -1;
    };
    enum class Wanted { kExtensionId, kPictureStructure };
    struct Request {
        int64_t offset;
        Wanted what;
    };

    bool OnStartCode(int64_t at, uint8_t code, std::deque<AssembledFrame>& frames);
    // The parser's fetch of a frame's times at `at`: at the frame's start,
    // then at its first picture start code (`at_picture`).
    void FetchStamp(int64_t at, bool at_picture);
    // Reads the byte at `offset` now if the piece holds it, else when the
    // next piece comes.
    void Want(int64_t offset, Wanted what);
    void Resolve(const Request& request, uint8_t byte);
    bool EndFrameAt(int64_t at, std::deque<AssembledFrame>& frames);
    PacketPtr FrameBytes(int64_t from, int64_t to) const;
    void CopyBytes(size_t first, int64_t skip, int64_t to, uint8_t* out) const;
    void StartFrame(int64_t at);

    // The pieces that hold the frame under way, with their offsets in the
    // stream since the last reset.
    std::deque<PacketPtr> pieces;
    std::deque<int64_t> piece_offsets;
    int64_t end_offset = 0;
    // The last bytes read, for a start code split between pieces.
    uint32_t recent = 0xFFFFFFFF;
    std::deque<RememberedPiece> remembered;
    std::deque<Request> requests;

    // The frame under way, and where the one before began (-1: none).
    int64_t frame_start = 0;
    int64_t previous_start = -1;
    // Where the parser's current call began: the piece, or a frame start
    // in it. A frame that begins at the end of the data fetches its times
    // when the next piece comes.
    int64_t call_start = 0;
    bool fetch_at_next_piece = true;
    bool in_slices = false;  // of a frame picture or a second field
    bool open_field = false;  // a first field waits for its second
    // The piece being read has completed no frame yet.
    bool completes_first = false;
    Stamp stamp;
};

}  // namespace kerf
