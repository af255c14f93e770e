// The video cut-in state machine of one stream.
#include "video_cut_in.h"

#include <new>

#include "avc_splice.h"
#include "key_frames.h"
#include "media_rules.h"

namespace kerf {

void PictureGroups::Add(const AVPacket* packet) {
    if (packet->flags & AV_PKT_FLAG_KEY) {
        previous = std::move(current);
        current.clear();
    }
    // Without memory for a copy the group misses this packet; a later
    // replay then decodes with a gap, which is all it can do.
    if (PacketPtr copy = CopyPacket(packet)) {
        try {
            current.push_back(std::move(copy));
        } catch (const std::bad_alloc&) {
        }
    }
}

VideoCutIn::VideoCutIn(StreamMapEntry& entry, const AVStream* input, const AVStream* output,
                       PacketSink& muxer)
    : entry(entry), codec(input->codecpar), writer(entry, input, output, muxer), renumbering(codec) {}

void VideoCutIn::StartRun() {
    writer.StartTimeline();
    groups = PictureGroups{};
    cut_in_due = true;
    held_key.reset();
    swallow_write = false;
    copying = false;
    max_time = 0.0;
}

void VideoCutIn::Seen(const AVPacket* packet, double t) {
    groups.Add(packet);
    if (t > max_time) max_time = t;
}

// Deleted pictures shown before a cut-in's picture are decoded (a kept
// H.264 or HEVC picture of a pyramid may refer to them); a deletion's later
// ones wait for the next cut-in's replay.
void VideoCutIn::Deleted(const AVPacket* packet, double t) {
    if (!(t < max_time)) cut_in_due = true;
    if (!cut_in_due) writer.DecodeDeleted(packet);
}

// A kept packet after a deleted stretch is a cut-in. A key frame is copied;
// any other packet reopens the codecs, rebuilds the decoder's references by
// decoding the group of pictures up to it, and re-encodes up to the next
// key frame at which copying may resume. The whole group is decoded, also
// at a second cut-in within it: a fresh decoder has no references left
// from an earlier replay. When the group is open, its leading pictures
// refer back into the group before: a key frame that opens an open group
// is copied, but its leading pictures that are kept are re-encoded from the
// group before; the same holds where copying resumes at such a key frame
// of H.264 or HEVC.
void VideoCutIn::Kept(AVPacket* packet) {
    if (entry.mode == kModeCopyOnly) return;
    if (held_key) {
        if (packet->pts != AV_NOPTS_VALUE && packet->pts < held_key->pts) return;  // leads it
        ReleaseHeldKey();
    }
    Decide(packet);
    if (entry.mode == kModeCopy) FollowCopied(packet);
}

void VideoCutIn::Decide(AVPacket* packet) {
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    if (cut_in_due) {
        cut_in_due = false;
        copying = false;
        if (!key) {
            ReencodeFrom();
            return;
        }
        const std::deque<PacketPtr>& group = groups.Current();  // ends with this packet
        if (OpensOpenGroup(group) && !groups.Previous().empty()) {
            RestartCodecs();
            ReplayGroup(groups.Previous(), groups.Previous().size());
            // A key frame copying cannot resume at is re-encoded, from here
            // on to one it can resume at.
            if (CopyingMayResumeAt(packet, codec)) HoldKey(packet);
            return;
        }
    }
    if (key && entry.mode == kModeReencode) {
        if (!CopyingMayResumeAt(packet, codec)) return;
        if (CodesParameterSets(codec->codec_id) && packet->pts != AV_NOPTS_VALUE &&
            AvcKeyHasLeadingPictures(packet, codec)) {
            HoldKey(packet);
            return;
        }
        writer.ResumeCopyingAt(packet);
    }
    if (key) entry.mode = kModeCopy;
}

bool VideoCutIn::OpensOpenGroup(const std::deque<PacketPtr>& group) const {
    return !group.empty() && (group.front()->flags & AV_PKT_FLAG_KEY) &&
           OpensAnOpenGroup(group.front().get(), codec);
}

// Reopens the codecs at the packet in hand, the last of the current group,
// and rebuilds the decoder's references from the group up to it: the
// stream is re-encoded from here. The group before is replayed too where
// kept pictures may lead the group's key frame and refer to it; in
// MPEG-1/2 and MPEG-4 those B pictures follow the key frame at once in
// decoding order, so a cut-in at a reference picture keeps none of them.
void VideoCutIn::ReencodeFrom() {
    const std::deque<PacketPtr>& group = groups.Current();
    const bool open = OpensOpenGroup(group) &&
                      CodedPictureKind(group.back().get(), codec->codec_id) != PictureKind::kReference;
    RestartCodecs();
    if (open) ReplayGroup(groups.Previous(), groups.Previous().size());
    ReplayGroup(group, group.size() - 1);
}

// A packet about to be copied: copying that starts at a recovery point
// starts it as an IDR, and the pictures after it are numbered from it. One
// the numbering cannot follow is re-encoded instead, from it on; but where
// copying starts, a key frame that cannot become an IDR is copied as it is.
void VideoCutIn::FollowCopied(AVPacket* packet) {
    const RecoveryPointCopy::Verdict verdict =
        copying ? renumbering.Follow(packet) : renumbering.Start(packet);
    const bool followed = copying;
    copying = true;
    if (verdict == RecoveryPointCopy::Verdict::kOutOfMemory) lost_memory = true;
    if (verdict == RecoveryPointCopy::Verdict::kCannot && followed) ReencodeFrom();
}

// The key frame goes to the decoder without being re-encoded itself; the
// pictures that lead it, which follow it in decoding order, are then
// re-encoded as kept packets, and the key frame waits to be copied.
void VideoCutIn::HoldKey(const AVPacket* key) {
    if (entry.mode != kModeReencode) return;  // no codecs: the key frame is copied
    PacketPtr copy = CopyPacket(key);
    if (!copy) return;  // out of memory: it is re-encoded with them
    writer.DecodeUnkept(key);
    held_key = std::move(copy);
    swallow_write = true;
}

void VideoCutIn::ReleaseHeldKey() {
    PacketPtr key = std::move(held_key);
    writer.ResumeCopyingAt(key.get());
    entry.mode = kModeCopy;
    copying = false;
    FollowCopied(key.get());
    if (!writer.WriteCopied(key.get())) lost_memory = true;
}

// Decodes the first `count` packets of a group of pictures only to rebuild
// the decoder's references. A B picture of MPEG-1/2 or MPEG-4 is no
// reference: it is left out.
void VideoCutIn::ReplayGroup(const std::deque<PacketPtr>& group, size_t count) {
    for (size_t i = 0; i < count && i < group.size(); ++i) {
        if (CodedPictureKind(group[i].get(), codec->codec_id) == PictureKind::kBidirectional) continue;
        if (!writer.Replay(group[i].get())) break;
    }
}

// Fresh codecs for a re-encoded stretch that starts at the packet in hand.
// A stretch that a deletion interrupted still holds kept pictures in its
// codecs: they are written first.
void VideoCutIn::RestartCodecs() {
    renumbering.Stop();
    copying = false;
    if (entry.mode == kModeReencode) writer.FlushBefore(VideoReencoder::kAllPictures);
    writer.Reopen();
    // Codecs that could not be reopened are not used: the stream is copied.
    entry.mode = entry.codecs_ok ? kModeReencode : kModeCopy;
}

bool VideoCutIn::Write(const AVPacket* packet) {
    if (lost_memory) {
        lost_memory = false;
        return false;
    }
    if (swallow_write) {
        swallow_write = false;
        return true;
    }
    if (entry.mode == kModeReencode) {
        writer.Reencode(packet);
        return true;
    }
    return writer.WriteCopied(packet);
}

void VideoCutIn::Finish() {
    if (held_key) ReleaseHeldKey();
    if (entry.mode == kModeReencode) writer.FlushBefore(VideoReencoder::kAllPictures);
}

}  // namespace kerf
