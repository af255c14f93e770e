#include "mpeg_video_frames.h"

#include <algorithm>
#include <cstring>

#include "start_codes.h"

namespace kerf {

namespace {

constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kLastSliceStart = 0xAF;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kExtensionStart = 0xB5;
constexpr uint8_t kSequenceEnd = 0xB7;
constexpr uint8_t kPictureCodingExtension = 8;
constexpr uint8_t kFramePicture = 3;

}  // namespace

void MpegVideoFrames::Reset() {
    pieces.clear();
    piece_offsets.clear();
    remembered.clear();
    requests.clear();
    end_offset = 0;
    recent = 0xFFFFFFFF;
    StartFrame(0);
    previous_start = -1;
    call_start = 0;
    fetch_at_next_piece = true;
}

void MpegVideoFrames::StartFrame(int64_t at) {
    frame_start = at;
    in_slices = false;
    open_field = false;
    stamp = Stamp{};
}

bool MpegVideoFrames::Push(PacketPtr piece, std::deque<AssembledFrame>& frames) {
    if (!piece || piece->size <= 0) return true;
    const int64_t start = end_offset;
    const size_t size = size_t(piece->size);
    const uint8_t* data = piece->data;
    remembered.push_back({start, start + int64_t(size), piece->pts, piece->dts, piece->pos, false});
    if (remembered.size() > kPiecesRemembered) remembered.pop_front();
    pieces.push_back(std::move(piece));
    piece_offsets.push_back(start);
    end_offset += int64_t(size);
    completes_first = true;
    call_start = start;
    if (fetch_at_next_piece) FetchStamp(start, false);
    fetch_at_next_piece = false;

    while (!requests.empty() && requests.front().offset < end_offset) {
        const Request request = requests.front();
        requests.pop_front();
        Resolve(request, data[request.offset - start]);
    }
    // Start codes whose prefix began in the pieces before.
    for (size_t k = 0; k < 3 && k < size; ++k) {
        recent = recent << 8 | data[k];
        if ((recent & 0xFFFFFF00) == 0x100 && !OnStartCode(start + int64_t(k) - 3, data[k], frames))
            return false;
    }
    for (size_t at = FindStartCodePrefix(data, 0, size); at + 3 < size;
         at = FindStartCodePrefix(data, at + 3, size)) {
        if (!OnStartCode(start + int64_t(at), data[at + 3], frames)) return false;
    }
    if (size >= 3) recent = uint32_t(data[size - 3]) << 16 | uint32_t(data[size - 2]) << 8 | data[size - 1];
    return end_offset - frame_start <= kMaxFrameBytes || EndFrameAt(end_offset, frames);
}

bool MpegVideoFrames::OnStartCode(int64_t at, uint8_t code, std::deque<AssembledFrame>& frames) {
    if (code == kSequenceEnd) return EndFrameAt(at + 4, frames);
    if (code != kPictureStart && code <= kLastSliceStart) {
        if (!open_field) in_slices = true;
        return true;
    }
    if (in_slices && !EndFrameAt(at, frames)) return false;
    if (code == kPictureStart && !open_field) FetchStamp(at, true);
    if (code == kExtensionStart) Want(at + 4, Wanted::kExtensionId);
    if (code == kSequenceHeader) open_field = false;
    return true;
}

// The times a frame takes, as FFmpeg's parser fetches them from the pieces
// it remembers that began after the frame before: at the frame's start,
// those of the last such piece that began no later (its pos too, or none);
// at its first picture start code, those of the last such piece that began
// no later and has a dts, which no later picture then takes. Only where
// the parser's current call begins at that picture start code do its
// times count without a dts.
void MpegVideoFrames::FetchStamp(int64_t at, bool at_picture) {
    const bool loose = at_picture && at > call_start;
    if (!loose) stamp = Stamp{};
    for (RememberedPiece& piece : remembered) {
        if (piece.taken || at < piece.offset || (previous_start >= 0 && previous_start >= piece.offset)) continue;
        if (!loose || piece.dts != AV_NOPTS_VALUE) stamp = {piece.pts, piece.dts, piece.pos};
        if (at_picture) piece.taken = true;
        if (at < piece.end) break;
    }
}

void MpegVideoFrames::Want(int64_t offset, Wanted what) {
    const Request request{offset, what};
    if (offset >= end_offset) {
        requests.push_back(request);
        return;
    }
    const AVPacket* last = pieces.back().get();
    Resolve(request, last->data[offset - piece_offsets.back()]);
}

void MpegVideoFrames::Resolve(const Request& request, uint8_t byte) {
    switch (request.what) {
        case Wanted::kExtensionId:
            if ((byte >> 4) == kPictureCodingExtension) Want(request.offset + 2, Wanted::kPictureStructure);
            break;
        case Wanted::kPictureStructure:
            open_field = (byte & 3) != kFramePicture && !open_field;
            break;
    }
}

bool MpegVideoFrames::EndFrameAt(int64_t at, std::deque<AssembledFrame>& frames) {
    if (at > frame_start) {
        PacketPtr frame = FrameBytes(frame_start, at);
        if (!frame) return false;
        frame->pts = stamp.pts;
        frame->dts = stamp.dts;
        frame->pos = stamp.pos;
        frame->duration = 0;
        frame->flags = 0;
        AssembledFrame assembled{std::move(frame)};
        if (completes_first && !pieces.empty()) {
            assembled.next_pts = pieces.back()->pts;
            assembled.next_dts = pieces.back()->dts;
        }
        completes_first = false;
        frames.push_back(std::move(assembled));
        previous_start = frame_start;
        // The piece being read stays, even when the frame took all of it.
        while (pieces.size() > 1 && piece_offsets.front() + pieces.front()->size <= at) {
            pieces.pop_front();
            piece_offsets.pop_front();
        }
    }
    StartFrame(at);
    // The parser's next call begins here, or at the next piece.
    call_start = std::max(call_start, at);
    if (call_start < end_offset)
        FetchStamp(call_start, false);
    else
        fetch_at_next_piece = true;
    return true;
}

bool MpegVideoFrames::Flush(std::deque<AssembledFrame>& frames) {
    completes_first = false;
    const bool flushed = EndFrameAt(end_offset, frames);
    Reset();
    return flushed;
}

// The bytes [from, to) of the stream: a reference into the piece that holds
// them all, else a copy. The frame keeps the properties (side data among
// them) of the piece it begins in.
PacketPtr MpegVideoFrames::FrameBytes(int64_t from, int64_t to) const {
    size_t first = 0;
    while (piece_offsets[first] + pieces[first]->size <= from) ++first;
    const AVPacket* piece = pieces[first].get();
    const int64_t skip = from - piece_offsets[first];
    PacketPtr frame(av_packet_alloc());
    if (!frame) return nullptr;
    if (to <= piece_offsets[first] + piece->size) {
        if (av_packet_ref(frame.get(), piece) < 0) return nullptr;
        frame->data += skip;
        frame->size = int(to - from);
    } else {
        if (av_new_packet(frame.get(), int(to - from)) < 0 || av_packet_copy_props(frame.get(), piece) < 0)
            return nullptr;
        CopyBytes(first, skip, to, frame->data);
    }
    return frame;
}

void MpegVideoFrames::CopyBytes(size_t first, int64_t skip, int64_t to, uint8_t* out) const {
    for (size_t i = first; i < pieces.size() && piece_offsets[i] < to; ++i) {
        const int64_t begin = i == first ? skip : 0;
        const int64_t end = std::min<int64_t>(pieces[i]->size, to - piece_offsets[i]);
        std::memcpy(out, pieces[i]->data + begin, size_t(end - begin));
        out += end - begin;
    }
}


}  // namespace kerf
