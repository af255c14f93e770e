// One video stream's writer: copied packets and, from a cut-in to the next
// key frame, pictures decoded and re-encoded, all on one decoding timeline.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include "packet.h"
#include "packet_sink.h"
#include "stream_map.h"
#include "video_timeline.h"

namespace kerf {

// Receives the pictures that come out of a decoder, one call each, in the
// order the decoder hands them out. The picture's pts is set (see
// DecodeVideo); the picture is only lent for the call.
using PictureSink = std::function<void(AVFrame* picture)>;

// Decodes one packet with the stream's decoder, entry.in_codec, and hands
// every picture that comes out, none, one or several, to `sink`. A null
// packet drains the decoder: every picture it still holds comes out, and
// the decoder then takes no more packets until it is reopened.
//
// Each picture carries the pts of the packet it was coded in (today's
// decoders keep that through any reordering, MPEG-1/2 included), or that
// packet's dts when it had no pts, in the input stream's time base.
//
// Without a sink the packet is being replayed into a freshly opened
// decoder only to rebuild its reference pictures: it is sent without
// timestamps, so its pictures carry none, also when they come out later
// during re-encoding, and the re-encoder leaves such pictures out.
//
// Result: the number of pictures that came out, or the decoder's negative
// error code (pictures handed to the sink before the error stay handed).
int DecodeVideo(StreamMapEntry& entry, const AVPacket* packet, const PictureSink& sink);

// DecodeVideo, the packet sent without timestamps (`timeless`) or with
// them, whether or not there is a sink.
int DecodeVideoPacket(StreamMapEntry& entry, const AVPacket* packet, const PictureSink& sink,
                      bool timeless);

// Writes one video stream into the output: copied packets as they are,
// re-encoded ones through the stream's codecs (entry.in_codec and
// entry.out_codec, prepared by Open), each with a dts from the stream's
// decoding timeline, to `muxer` (packets in the output stream's time base
// and index).
class VideoReencoder {
public:
    VideoReencoder(StreamMapEntry& entry, const AVStream* input, const AVStream* output,
                   PacketSink& muxer);
    VideoReencoder(const VideoReencoder&) = delete;
    VideoReencoder& operator=(const VideoReencoder&) = delete;

    // Starts the decoding timeline for a run.
    void StartTimeline();
    // Replaces both codecs by fresh ones with the same settings: reference
    // pictures, counters and pending output are gone, and the encoder
    // starts with a key picture. When a codec cannot be made, the stream's
    // codecs_ok is false and the re-encoder leaves it alone.
    void Reopen();
    // Decodes one packet only to rebuild the decoder's references; false
    // on a decoding error.
    bool Replay(const AVPacket* packet);
    // Decodes one kept packet and re-encodes the pictures that come out,
    // timed by the kept packets' own times. Pictures of replayed packets
    // (without pts) are left out: their packets were not kept. False when
    // no picture came out or the codecs are unusable.
    bool Reencode(const AVPacket* packet);
    // At the key frame (pts key_pts, input time base) where copying
    // resumes: the pictures still inside the codecs that are shown before
    // it are encoded and written; later ones are the copied stream's. With
    // kAllPictures (before a reopen, at the end) all are written. Both
    // codecs wait for a reopen afterwards.
    void FlushBefore(int64_t key_pts);
    static constexpr int64_t kAllPictures = INT64_MAX;
    // Writes a copied packet (input time base), its dts from the timeline.
    // False when memory ran out.
    bool WriteCopied(const AVPacket* packet);
    // A deleted packet decoded while the stream is re-encoded: later kept
    // pictures may refer to it (H.264 and HEVC B pictures that are
    // references, of a pyramid). Its own picture comes out timeless and is
    // left out; kept pictures that come out meanwhile are re-encoded.
    void DecodeDeleted(const AVPacket* packet);
    // Decodes a packet that is not re-encoded itself (its picture comes out
    // timeless): a key frame held back while the pictures that lead it are
    // re-encoded. Kept pictures that come out meanwhile are re-encoded.
    void DecodeUnkept(const AVPacket* packet);
    // Where copying resumes at `key`: the pictures still in the codecs that
    // are shown before it are written, and the key is made ready to follow
    // re-encoded pictures (PrepareResumedKey).
    void ResumeCopyingAt(AVPacket* key);

private:
    class EncoderOutput;
    // Pictures leave the decoder in presentation order; their times are the
    // kept packets' times in ascending order (see Reencode).
    int64_t TakeEarliestPacketTime(int64_t fallback);
    void ReencodeKeptPicture(EncoderOutput& encoder, AVFrame* picture);

    StreamMapEntry& entry;
    const AVStream* input;
    const AVStream* output;
    PacketSink& muxer;
    // The next picture goes to the encoder as a key picture (the first one
    // after a reopen).
    bool key_picture_due = false;
    // The dts of every packet written, copied or re-encoded, in the output
    // stream's time base.
    DecodeTimeline dts_line;
    // Pictures inside the encoder, oldest first: the pts the encoder sees
    // (its time base, which may be coarser than the input's) and the
    // picture's exact pts in the input stream's time base.
    std::deque<std::pair<int64_t, int64_t>> encoder_pts;
    // Times of the kept packets sent to the decoder whose pictures have not
    // come out yet (input time base).
    std::multiset<int64_t> decoder_pts;
};

}  // namespace kerf
