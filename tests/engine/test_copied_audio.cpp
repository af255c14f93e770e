// The line of a copied audio stream across seams (CopiedAudioAligner), in
// MP2 packets of 1152 ticks: a small gap or overlap is pulled shut, a wide
// overlap drops the packet, a wide gap is filled by the deleted packets
// just before the kept one when they reach the line, else left open.
#include <gtest/gtest.h>

#include <vector>

#include "copied_audio.h"

namespace kerf::test {
namespace {

constexpr int64_t kPacket = 1152;

PacketPtr Packet(int64_t pts) {
    PacketPtr packet(av_packet_alloc());
    packet->pts = pts;
    packet->dts = pts;
    packet->duration = kPacket;
    return packet;
}

struct RecordingSink : PacketSink {
    void Write(AVPacket* packet) override { written.push_back(packet->pts); }
    std::vector<int64_t> written;
};

// The line after a first packet at 0 continues at 1152.
CopiedAudioAligner StartedAt0(RecordingSink& sink) {
    CopiedAudioAligner aligner;
    PacketPtr first = Packet(0);
    EXPECT_TRUE(aligner.Align(first.get(), sink));
    EXPECT_EQ(first->pts, 0);
    return aligner;
}

TEST(CopiedAudio, SmallGapAndSmallOverlapArePulledOntoTheLine) {
    RecordingSink sink;
    CopiedAudioAligner aligner = StartedAt0(sink);
    PacketPtr late = Packet(kPacket + 500);  // 500 ticks of gap
    ASSERT_TRUE(aligner.Align(late.get(), sink));
    EXPECT_EQ(late->pts, kPacket);
    EXPECT_EQ(late->dts, kPacket);
    PacketPtr early = Packet(2 * kPacket - 500);  // 500 ticks of overlap
    ASSERT_TRUE(aligner.Align(early.get(), sink));
    EXPECT_EQ(early->pts, 2 * kPacket);
    EXPECT_TRUE(sink.written.empty());
}

TEST(CopiedAudio, OverlapOfMoreThanHalfAPacketDropsIt) {
    RecordingSink sink;
    CopiedAudioAligner aligner = StartedAt0(sink);
    PacketPtr overlapping = Packet(400);
    EXPECT_FALSE(aligner.Align(overlapping.get(), sink));
}

// Line at 1152, the kept packet at 3456: two packets of gap. The last two
// deleted packets are laid back to back before it, at 1152 and 2304.
TEST(CopiedAudio, HeldPacketsFillAWideGap) {
    RecordingSink sink;
    CopiedAudioAligner aligner = StartedAt0(sink);
    for (int64_t pts : {10000, 20000, 30000}) {
        PacketPtr deleted = Packet(pts);
        aligner.Hold(deleted.get());
    }
    PacketPtr kept = Packet(3 * kPacket);
    ASSERT_TRUE(aligner.Align(kept.get(), sink));
    EXPECT_EQ(sink.written, (std::vector<int64_t>{kPacket, 2 * kPacket}));
    EXPECT_EQ(kept->pts, 3 * kPacket);
    // The held packets were used up: the next seam starts without them.
    PacketPtr next = Packet(6 * kPacket);
    ASSERT_TRUE(aligner.Align(next.get(), sink));
    EXPECT_EQ(sink.written.size(), 2u);
    EXPECT_EQ(next->pts, 6 * kPacket);
}

// One held packet cannot reach a gap of two: the gap stays, and the kept
// packet keeps its time.
TEST(CopiedAudio, GapTooWideForTheHeldPacketsIsLeftOpen) {
    RecordingSink sink;
    CopiedAudioAligner aligner = StartedAt0(sink);
    PacketPtr deleted = Packet(10000);
    aligner.Hold(deleted.get());
    PacketPtr kept = Packet(3 * kPacket);
    ASSERT_TRUE(aligner.Align(kept.get(), sink));
    EXPECT_TRUE(sink.written.empty());
    EXPECT_EQ(kept->pts, 3 * kPacket);
}

TEST(CopiedAudio, FirstPacketSetsTheLineAtItsOwnTime) {
    RecordingSink sink;
    CopiedAudioAligner aligner;
    PacketPtr first = Packet(-700);  // audio before the first picture
    ASSERT_TRUE(aligner.Align(first.get(), sink));
    EXPECT_EQ(first->pts, -700);
}

// A host deletes [0.970 s, 2.000 s) of a 25 fps input with MP2 audio in
// 90 kHz ticks (a packet 1152 samples at 48 kHz: 24 ms, 2160 ticks).
// Frames 25 to 49 go, so the stretch after the cut moves 25 frames, 1 s,
// earlier. The last kept packet before the cut starts at 0.960 s (the line
// reaches 0.984 s); packets 0.984 s to 1.992 s are deleted; the packet at
// 2.016 s is kept and moved to 1.016 s: a gap of 32 ms, more than half a
// packet. The last deleted packet fills it at 0.984 s, and the kept one is
// pulled 8 ms back onto the line, to 1.008 s.
TEST(CopiedAudio, CutBetweenFramesIsClosedByTheLastDeletedPacket) {
    constexpr int64_t kTicks = 2160;
    RecordingSink sink;
    CopiedAudioAligner aligner;
    PacketPtr last_kept = Packet(40 * kTicks);
    last_kept->duration = kTicks;
    ASSERT_TRUE(aligner.Align(last_kept.get(), sink));
    for (int64_t n = 41; n <= 83; ++n) {
        PacketPtr deleted = Packet(n * kTicks);
        deleted->duration = kTicks;
        aligner.Hold(deleted.get());
    }
    PacketPtr kept = Packet(84 * kTicks - 90000);
    kept->duration = kTicks;
    ASSERT_TRUE(aligner.Align(kept.get(), sink));
    EXPECT_EQ(sink.written, (std::vector<int64_t>{88560}));
    EXPECT_EQ(kept->pts, 90720);
    EXPECT_EQ(kept->dts, 90720);
}

}  // namespace
}  // namespace kerf::test
