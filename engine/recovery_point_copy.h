// Copying H.264 that starts at a recovery point: an I picture that is no
// IDR, with a recovery point SEI of 0 frames, from which on the stream's
// pictures decode without any picture before it (broadcasts and x264's
// open GOP have no other key pictures).
//
// Where copying starts at one after a deletion or after re-encoded
// pictures, the decoder of the cut holds none of the stream's pictures
// before it, but the stream's later pictures still count on them: their
// frame numbers continue from them, their memory management commands name
// them, and the stream's SPS would be activated at a picture that is no
// IDR. So the I picture is written as an IDR (frame_num 0, its marking an
// IDR's), and the pictures after it, up to the stream's next IDR, have
// their frame numbers counted from it and lose the commands that unmark
// pictures before it. Their reference lists are built as a decoder that
// starts at the recovery point builds them, which the recovery point
// promises to decode right.
//
// Reference pictures that led the recovery point in display order were
// not copied with it (they are re-encoded, or deleted): they are left out
// of the count, and while the stream still holds them as references, a
// picture is followed only when it names every picture its reference lists
// use, and none of them.
//
// A picture that cannot follow is left as it is and said so (kCannot):
// one that would need a reference picture not copied, field pictures,
// long-term references, data partitions, or headers that cannot be read.
// The caller re-encodes from it instead.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "h264_parameter_sets.h"

namespace kerf {

// True when this key packet of an H.264 stream is a recovery point that
// can be written as an IDR.
bool H264RecoveryPointConverts(const AVPacket* key, const AVCodecParameters* codec);

// The copied pictures' places: reference frames counted from the recovery
// point (0) as the stream counts them, and as they are written, without
// the reference pictures that were not copied.
class PictureNumbers {
public:
    void Clear();
    // Reference picture `index` was not copied; the stream holds it as a
    // reference until a command unmarks it.
    void Skip(int64_t index);
    bool Skipped(int64_t index) const;
    // The number written for picture `index`.
    int64_t Written(int64_t index) const;
    // A command of the current picture unmarks `index`; it takes effect
    // with the next picture.
    void Unmark(int64_t index) { unmarked.push_back(index); }
    void NextPicture();
    // The stream holds a reference picture that was not copied.
    bool HoldsSkipped() const { return !held.empty(); }

private:
    std::vector<int64_t> skipped;  // ascending
    std::set<int64_t> held;
    std::vector<int64_t> unmarked;
};

class RecoveryPointCopy {
public:
    explicit RecoveryPointCopy(const AVCodecParameters* codec);

    enum class Verdict { kWritten, kCannot, kOutOfMemory };

    // Copying starts at `packet`: a recovery point is rewritten as an IDR
    // and the numbering starts from it. Any other packet is left as it is,
    // and no numbering runs.
    Verdict Start(AVPacket* packet);
    // The next copied packet: renumbered while a numbering runs, which the
    // stream's next IDR ends.
    Verdict Follow(AVPacket* packet);
    // Copying stopped.
    void Stop() { numbering = false; }
    // A numbering runs: copying started at a recovery point, and no IDR
    // came since.
    bool Numbering() const { return numbering; }

private:
    Verdict Rewrite(AVPacket* packet, bool to_idr);
    bool NextPicture(int64_t frame_num, int max_frame_num, bool reference);

    const AVCodecParameters* codec;
    H264ParameterSets sets;
    PictureNumbers numbers;
    bool numbering = false;
    // The picture being copied, counted in reference frames from the
    // recovery point (0), its own frame_num, and the last reference
    // picture's.
    int64_t picture_index = 0;
    int64_t picture_frame_num = 0;
    bool picture_is_reference = false;
    int64_t reference_index = 0;
    int64_t reference_frame_num = 0;
};

}  // namespace kerf
