// The cut-in treatment of one video stream: copied from a key frame on,
// re-encoded from a cut-in that is not a key frame up to the next one.
#pragma once

#include <deque>

#include "packet.h"
#include "recovery_point_copy.h"
#include "video_reencode.h"

namespace kerf {

// The packets of one video stream since (and including) its last key
// frame, and the group of pictures before that: a cut-in decodes them to
// rebuild a fresh decoder's references. Copies share the payload.
class PictureGroups {
public:
    // Every packet of the stream, kept or not, in the order handed out.
    void Add(const AVPacket* packet);
    const std::deque<PacketPtr>& Current() const { return current; }
    const std::deque<PacketPtr>& Previous() const { return previous; }

private:
    std::deque<PacketPtr> previous, current;
};

class VideoCutIn {
public:
    VideoCutIn(StreamMapEntry& entry, const AVStream* input, const AVStream* output,
               PacketSink& muxer);

    // Before the run's first packet.
    void StartRun();
    // Every packet of the stream as the run takes it, before its decision,
    // with its host time.
    void Seen(const AVPacket* packet, double t);
    // After a seek of the input: the groups of pictures start again.
    void ForgetGroups() { groups = PictureGroups{}; }
    // A deleted packet at the host's time t: the next kept packet is a
    // cut-in, unless t lies before a packet already seen (a picture shown
    // late, not the end of a kept stretch).
    void Deleted(const AVPacket* packet, double t);
    // A kept packet, before it is written: a cut-in at a key frame is
    // copied; at any other packet the codecs are reopened, the decoder's
    // references rebuilt and the stream re-encoded up to the next key frame.
    // A stream that is only copied (kModeCopyOnly) is always copied.
    void Kept(AVPacket* packet);
    // Writes a kept packet, copied or re-encoded as the stream is now.
    // False when memory ran out.
    bool Write(const AVPacket* packet);
    // At the end of the input: the pictures the codecs still hold go out.
    void Finish();

private:
    // The cut-in decisions for a kept packet.
    void Decide(AVPacket* packet);
    bool OpensOpenGroup(const std::deque<PacketPtr>& group) const;
    void ReencodeFrom();
    void FollowCopied(AVPacket* packet);
    void RestartCodecs();
    void ReplayGroup(const std::deque<PacketPtr>& group, size_t count);
    // A key frame that opens an open group, where copying may resume: only
    // the pictures shown before it need the pictures before it, so they
    // alone are re-encoded while it is held back.
    void HoldKey(const AVPacket* key);
    // Once a picture shown after the held key frame comes: the re-encoded
    // leading pictures go out, then the key frame, copied.
    void ReleaseHeldKey();

    StreamMapEntry& entry;
    const AVCodecParameters* codec;
    VideoReencoder writer;
    PictureGroups groups;
    // Copied H.264 after a recovery point where copying started.
    RecoveryPointCopy renumbering;
    bool cut_in_due = true;
    // The last packet written was copied: the next copied one follows it.
    bool copying = false;
    // The key frame held back while its leading pictures are re-encoded;
    // `swallow_write` keeps its own Write from writing it.
    PacketPtr held_key;
    bool swallow_write = false;
    // The held key frame could not be written for lack of memory; the next
    // Write says so.
    bool lost_memory = false;
    // The latest host time of the stream's packets seen.
    double max_time = 0.0;
};

}  // namespace kerf
