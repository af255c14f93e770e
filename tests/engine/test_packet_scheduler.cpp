// The packet scheduler: timestamps completed on reading, the order across
// streams, the video backlog, and the heap packet operations. Most cases run
// over a scripted demuxer (a stand-in for av_read_frame on a context with
// streams but no file); one runs over a real program stream.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "packet_scheduler.h"

namespace kerf {
namespace {

constexpr int64_t kNone = AV_NOPTS_VALUE;

// Tells ScriptedRead to use the pts as dts as well. It is a value of its own, next to kNone, so
// that a row can still ask for a missing dts explicitly.
constexpr int64_t kAsPts = kNone + 1;

// Rows fill these members by position, so a new member belongs at the end. The default size is 1
// and not 0 because the reader drops empty packets.
struct ScriptedPacket {
    int stream = 0;
    int64_t pts = kNone;
    int duration = 0;
    int size = 1;
    bool key = false;
    int64_t dts = kAsPts;
    // Not 0: the read answers this code in place of a packet.
    int code = 0;
};

// A row that writes {} gets a 90 kHz video stream with an unknown start time.
struct StreamSpec {
    AVMediaType type = AVMEDIA_TYPE_VIDEO;
    AVRational time_base{1, 90000};
    int64_t start_time = kNone;
};

// The demuxer's script: packets handed out in order, then `end_code`.
struct Script {
    std::vector<ScriptedPacket> packets;
    int end_code = AVERROR_EOF;
    size_t next = 0;
    // Counts calls, including those answered with a code or with the end, while `next` counts the
    // rows used up. The tests use it to see how far ahead the scheduler read and whether it
    // stopped for good.
    int reads = 0;
};

// Has the signature of av_read_frame, so the scheduler can call it in its place. The script is
// found through ctx->opaque, which ScriptedInput sets. Once the rows are used up, each further
// call gives end_code again, like a demuxer that stays at its end.
int ScriptedRead(AVFormatContext* ctx, AVPacket* packet) {
    auto* script = static_cast<Script*>(ctx->opaque);
    ++script->reads;
    if (script->next == script->packets.size()) return script->end_code;
    const ScriptedPacket& p = script->packets[script->next++];
    // The row is already consumed here, so the next read moves on to the following one. A demuxer
    // that is stuck is scripted with end_code instead.
    if (p.code != 0) return p.code;
    // A row of size 0 gives a packet with times but no data, which is the empty packet that the
    // reader tests need.
    if (p.size > 0) {
        if (av_new_packet(packet, p.size) < 0) return AVERROR(ENOMEM);
        // The row's position, counted from 1, fills the payload, so neighbouring packets have
        // different contents.
        std::memset(packet->data, int(script->next), size_t(p.size));
    }
    packet->stream_index = p.stream;
    packet->pts = p.pts;
    packet->dts = p.dts == kAsPts ? p.pts : p.dts;
    packet->duration = p.duration;
    if (p.key) packet->flags |= AV_PKT_FLAG_KEY;
    return 0;
}

// These contexts are allocated by hand and never opened on a file, so they are freed with
// avformat_free_context and not with avformat_close_input.
struct FormatContextDeleter {
    void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
};

// A context with streams and a script, but no file.
class ScriptedInput {
public:
    ScriptedInput(const std::vector<StreamSpec>& streams, Script script_in)
        : ctx(avformat_alloc_context()), script(std::move(script_in)) {
        for (const StreamSpec& spec : streams) {
            AVStream* stream = avformat_new_stream(ctx.get(), nullptr);
            stream->codecpar->codec_type = spec.type;
            stream->time_base = spec.time_base;
            stream->start_time = spec.start_time;
        }
        // Points at a member of this object, so a ScriptedInput must stay where it was built for
        // as long as a scheduler reads from it.
        ctx->opaque = &script;
    }
    AVFormatContext* get() { return ctx.get(); }
    int reads() const { return script.reads; }

private:
    std::unique_ptr<AVFormatContext, FormatContextDeleter> ctx;
    Script script;
};

// What the order tests compare for each packet: its stream and its completed pts. Sizes and flags
// are left out.
struct Out {
    int stream;
    int64_t pts;
    bool operator==(const Out& o) const { return stream == o.stream && pts == o.pts; }
};

// Lets GoogleTest print readable lists when two sequences differ, with a missing pts shown as
// "none" instead of a huge negative number.
std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "{" << o.stream << "," << (o.pts == kNone ? std::string("none") : std::to_string(o.pts)) << "}";
}

// Runs until NextPacket gives null, so on return the input has been read to its end or error and
// the queues are empty. Each packet is freed as soon as its pts is noted.
std::vector<Out> Drain(PacketScheduler& scheduler) {
    std::vector<Out> out;
    while (PacketPtr packet = scheduler.NextPacket()) out.push_back({packet->stream_index, packet->pts});
    return out;
}

// ---- Order across streams ----

struct OrderCase {
    const char* name;
    std::vector<StreamSpec> streams;
    std::vector<ScriptedPacket> packets;
    std::vector<Out> expected;
};

TEST(PacketSchedulerOrder, EarliestHeadFirstTiesToLowerIndex) {
    const StreamSpec v90k{AVMEDIA_TYPE_VIDEO, {1, 90000}, 0};
    const StreamSpec a90k{AVMEDIA_TYPE_AUDIO, {1, 90000}, 0};
    const StreamSpec ams{AVMEDIA_TYPE_AUDIO, {1, 1000}, 0};
    const StreamSpec a44k{AVMEDIA_TYPE_AUDIO, {1, 44100}, 0};
    // Heads are compared as real times. 90000 ticks of 1/90000 and 1000 of 1/1000 are both 1 s, so
    // the lower index goes first. At 44.1 kHz, 44000 ticks are 0.998 s and 44200 are 1.002 s, one
    // on each side of the video packet at 1 s. In the B-frame row the head 10800 holds back 3600
    // behind it, because a queue is never reordered.
    const std::vector<OrderCase> cases = {
        {"equal heads, lower index read first", {v90k, a90k},
         {{0, 3600}, {1, 3600}}, {{0, 3600}, {1, 3600}}},
        {"equal heads, higher index read first", {v90k, a90k},
         {{1, 3600}, {0, 3600}}, {{0, 3600}, {1, 3600}}},
        {"equal in microseconds across time bases", {ams, v90k},
         {{1, 90000}, {0, 1000}}, {{0, 1000}, {1, 90000}}},
        {"earlier head wins across time bases", {v90k, a44k},
         {{0, 90000}, {1, 44000}, {1, 44200}}, {{1, 44000}, {0, 90000}, {1, 44200}}},
        // Only heads are compared: B-frames in decoding order stay in read order.
        {"read order within a stream", {v90k, a90k},
         {{0, 10800}, {0, 3600}, {0, 7200}, {1, 0}, {1, 20000}},
         {{1, 0}, {0, 10800}, {0, 3600}, {0, 7200}, {1, 20000}}},
        {"a head without pts comes first", {{AVMEDIA_TYPE_VIDEO, {1, 90000}, kNone}, a90k},
         {{1, 0}, {0, kNone}}, {{0, kNone}, {1, 0}}},
        {"a stream that ends lets the others run on", {v90k, a90k},
         {{0, 0}, {1, 100}, {0, 200}, {0, 300}}, {{0, 0}, {1, 100}, {0, 200}, {0, 300}}},
    };
    for (const OrderCase& c : cases) {
        ScriptedInput input(c.streams, {c.packets});
        PacketScheduler scheduler(input.get(), ScriptedRead);
        EXPECT_EQ(Drain(scheduler), c.expected) << c.name;
    }
}

TEST(PacketSchedulerOrder, ReadsAheadOnlyUntilEveryStreamHasAPacket) {
    // The first stream is {}, a default video stream. Two video packets are read before audio
    // shows up in the third, and the two rows after it must stay unread.
    ScriptedInput input({{}, {AVMEDIA_TYPE_AUDIO}},
                        {{{0, 0}, {0, 100}, {1, 50}, {0, 200}, {1, 150}}});
    PacketScheduler scheduler(input.get(), ScriptedRead);
    ASSERT_TRUE(scheduler.NextPacket());
    EXPECT_EQ(input.reads(), 3);  // stopped at the first audio packet
}

TEST(PacketSchedulerOrder, SilentStreamMakesTheFirstCallReadEverything) {
    // The audio stream never delivers, and 200 ticks of video are far too short to reach the
    // waiting limit, so only the end of the input can release the first packet.
    ScriptedInput input({{}, {AVMEDIA_TYPE_AUDIO}}, {{{0, 0}, {0, 100}, {0, 200}}});
    PacketScheduler scheduler(input.get(), ScriptedRead);
    ASSERT_TRUE(scheduler.NextPacket());
    EXPECT_EQ(input.reads(), 4);  // three packets and the end
    EXPECT_EQ(Drain(scheduler), (std::vector<Out>{{0, 100}, {0, 200}}));
    EXPECT_EQ(input.reads(), 4);  // the end is not asked again
}

TEST(PacketSchedulerOrder, NoStreamsGivesNothingWithoutReading) {
    // The script does hold a packet, so a scheduler that read anyway would be caught by the read
    // count.
    ScriptedInput input({}, {{{0, 0}}});
    PacketScheduler scheduler(input.get(), ScriptedRead);
    EXPECT_FALSE(scheduler.NeedsPackets());
    EXPECT_EQ(scheduler.NextPacket(), nullptr);
    EXPECT_EQ(input.reads(), 0);
}

TEST(PacketSchedulerOrder, ReadErrorAndOutOfMemoryEndTheInput) {
    // Packets queued before the error still come out. The reads are two packets and the failing
    // one; the later call to NextPacket must not try again. The code is kept as the read error and
    // not counted as damage.
    for (int code : {AVERROR(EIO), AVERROR(ENOMEM), AVERROR(EFBIG)}) {
        ScriptedInput input({{}}, {{{0, 0}, {0, 100}}, code});
        PacketScheduler scheduler(input.get(), ScriptedRead);
        EXPECT_EQ(Drain(scheduler), (std::vector<Out>{{0, 0}, {0, 100}})) << code;
        EXPECT_EQ(scheduler.NextPacket(), nullptr);
        EXPECT_EQ(input.reads(), 3) << "reading ends for good";
        EXPECT_EQ(scheduler.Reader().ReadError(), code);
        EXPECT_TRUE(scheduler.Reader().DamageTimes().empty());
    }
}

TEST(PacketSchedulerOrder, EndOfFileIsNoReadError) {
    ScriptedInput input({{}}, {{{0, 0}, {0, 100}}});
    PacketScheduler scheduler(input.get(), ScriptedRead);
    EXPECT_EQ(Drain(scheduler).size(), 2u);
    // The end of the file is the normal way to finish, so it must not be reported as an error
    // code.
    EXPECT_EQ(scheduler.Reader().ReadError(), 0);
    EXPECT_FALSE(scheduler.Reader().InputShrank());
}

// A demuxer that answers "unreadable data" and never moves on is stuck: the
// input ends after a bounded number of answers, as on a read error.
TEST(PacketSchedulerOrder, DamageWithoutProgressEndsTheInput) {
    // Both codes normally mean "read past this", but here end_code repeats them forever, so
    // without a limit on fruitless reads the loop would never end. The whole run counts as one
    // damaged place, and its code becomes the read error.
    for (int code : {AVERROR(EAGAIN), AVERROR_INVALIDDATA}) {
        ScriptedInput input({{}}, {{{0, 0}}, code});
        PacketScheduler scheduler(input.get(), ScriptedRead);
        EXPECT_EQ(Drain(scheduler).size(), 1u);
        EXPECT_LT(input.reads(), 200);
        EXPECT_EQ(scheduler.Reader().ReadError(), code);
        EXPECT_EQ(scheduler.Reader().DamageTimes().size(), 1u);
    }
}

// ---- Damage ----

// Unreadable data (the demuxer answers EAGAIN or invalid data) is read past;
// the reader keeps where it lay: the time of the last packet before it, in
// seconds from the input's start, once per stretch.
TEST(PacketReaderDamage, UnreadableDataIsReadPast) {
    // Only the last member matters: ScriptedRead returns the code before it looks at the others,
    // which are spelled out just to reach it by position.
    const ScriptedPacket eagain{0, kNone, 0, 1, false, kAsPts, AVERROR(EAGAIN)};
    const ScriptedPacket invalid{0, kNone, 0, 1, false, kAsPts, AVERROR_INVALIDDATA};
    ScriptedInput input({{AVMEDIA_TYPE_VIDEO, {1, 90000}, 0}},
                        {{{0, 0}, {0, 90000}, eagain, eagain, invalid, {0, 180000}, invalid, {0, 450000}}});
    PacketScheduler scheduler(input.get(), ScriptedRead);
    EXPECT_EQ(Drain(scheduler), (std::vector<Out>{{0, 0}, {0, 90000}, {0, 180000}, {0, 450000}}));
    EXPECT_EQ(scheduler.Reader().ReadError(), 0);
    // The first three codes follow pts 90000, which is 1.0 s, and form one stretch although they
    // are of two kinds. The last one follows pts 180000, which is 2.0 s.
    EXPECT_EQ(scheduler.Reader().DamageTimes(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(scheduler.Reader().DamageCount(), 2u);
}

// A time that leaves the input's line (video and audio at 10 s) and comes
// back is a stray and is treated as missing; one that leaves it and stays
// is a discontinuity and is kept. 1/90000 ticks; a leap of 20,000 s.
TEST(PacketReaderDamage, StrayTimesAreTreatedAsMissing) {
    // At 1/90000 these are 10 s, 20,000 s and 40 ms. The literal 2160 in the rows is a packet of
    // 24 ms.
    constexpr int64_t k10s = 900000, kFar = 1800000000, kFrame = 3600;
    const StreamSpec audio{AVMEDIA_TYPE_AUDIO, {1, 90000}, 0};
    struct Case {
        const char* name;
        std::vector<ScriptedPacket> packets;
        std::vector<Out> expected;
        // A repaired stray counts as a damaged place; a time that is kept does not.
        size_t damage_places;
    };
    // A stray gets the time its stream would have reached: 900000 + 2160 = 902160, confirmed by
    // the next packet at 904320. The decision needs a later packet of the same stream, so a stray
    // at the very end keeps its time. In the row where the clock goes back, stream 1 still has
    // kFar at its head, so stream 0's packet at 10 s overtakes it.
    const std::vector<Case> cases = {
        {"a stray pts and dts come back: the packet continues its stream",
         {{0, k10s, 2160}, {0, kFar, 2160}, {0, k10s + 4320, 2160}},
         {{0, k10s}, {0, k10s + 2160}, {0, k10s + 4320}}, 1},
        {"a stray pts with its dts on the line: only the pts goes",
         {{0, k10s, 2160}, {0, kFar, 2160, 1, false, k10s + 2160}, {0, k10s + 4320, 2160}},
         {{0, k10s}, {0, k10s + 2160}, {0, k10s + 4320}}, 1},
        {"other streams pass while the stray's own stream decides",
         {{0, k10s, 2160}, {1, k10s, kFrame}, {0, kFar, 2160}, {1, k10s + kFrame, kFrame},
          {0, k10s + 4320, 2160}},
         {{0, k10s}, {1, k10s}, {0, k10s + 2160}, {1, k10s + kFrame}, {0, k10s + 4320}}, 1},
        {"a leap that stays is a discontinuity",
         {{0, k10s, 2160}, {1, k10s, kFrame}, {0, kFar, 2160}, {1, kFar, kFrame}, {0, kFar + 2160, 2160}},
         {{0, k10s}, {1, k10s}, {0, kFar}, {1, kFar}, {0, kFar + 2160}}, 0},
        {"a clock that goes back and stays is a discontinuity",
         {{0, kFar, 2160}, {1, kFar, kFrame}, {0, k10s, 2160}, {1, k10s, kFrame}},
         {{0, kFar}, {0, k10s}, {1, kFar}, {1, k10s}}, 0},  // heads alone are compared
        {"a stream on a clock of its own keeps its times",
         {{0, k10s, 2160}, {1, kFar, kFrame}, {0, k10s + 2160, 2160}, {1, kFar + kFrame, kFrame},
          {0, k10s + 4320, 2160}, {1, kFar + 2 * kFrame, kFrame}},
         {{0, k10s}, {0, k10s + 2160}, {0, k10s + 4320}, {1, kFar}, {1, kFar + kFrame},
          {1, kFar + 2 * kFrame}}, 0},
        {"a stray as the last packet keeps its time",
         {{0, k10s, 2160}, {0, kFar, 2160}}, {{0, k10s}, {0, kFar}}, 0},
        {"a sparse stream far from its last packet but on the input's line",
         {{1, 0, kFrame}, {0, k10s, 2160}, {1, k10s, kFrame}, {0, k10s + 2160, 2160}},
         {{1, 0}, {0, k10s}, {1, k10s}, {0, k10s + 2160}}, 0},
    };
    for (const Case& c : cases) {
        // There are always two streams, so in the rows that use stream 0 alone the other stays
        // silent until the input ends.
        ScriptedInput input({audio, audio}, {c.packets});
        PacketScheduler scheduler(input.get(), ScriptedRead);
        EXPECT_EQ(Drain(scheduler), c.expected) << c.name;
        EXPECT_EQ(scheduler.Reader().DamageCount(), c.damage_places) << c.name;
    }
}

// ---- Bounded waiting ----

// A stream that stays silent holds back the others only for a bounded
// stretch: the first packet goes out once the queues span the wait, and
// reading goes on one packet at a time from there.
TEST(PacketSchedulerOrder, SilentStreamIsWaitedForABoundedStretch) {
    Script script;
    // 1000 packets of 3600 ticks make 40 s of video. The script must last longer than the wait, or
    // the end of the input would release the first packet instead of the limit.
    for (int i = 0; i < 1000; ++i) script.packets.push_back({0, int64_t(i) * 3600, 3600});
    ScriptedInput input({{}, {AVMEDIA_TYPE_SUBTITLE}}, script);
    PacketScheduler scheduler(input.get(), ScriptedRead);
    ASSERT_TRUE(scheduler.NextPacket());
    // The wait expressed in packets. Packet 0 and packet wait_packets lie exactly one wait apart,
    // so the first call takes one read more than this number. A wait of one second would be 90000
    // / 3600 = 25 packets and 26 reads. After that, each packet handed out needs one new read to
    // restore the span.
    const int wait_packets = int(av_rescale(PacketScheduler::kMaxWaitMicroseconds, 90000, AV_TIME_BASE) / 3600);
    EXPECT_EQ(input.reads(), wait_packets + 1);
    ASSERT_TRUE(scheduler.NextPacket());
    EXPECT_EQ(input.reads(), wait_packets + 2);
    EXPECT_EQ(Drain(scheduler).size(), 998u) << "nothing dropped";
}

TEST(PacketSchedulerOrder, SilentStreamIsWaitedForABoundedAmountOfData) {
    Script script;
    // Four packets of this size reach the limit, so the fourth read is the last one of the first
    // call. Their times are one tick apart, so the limit on waiting time cannot be what stops the
    // reading.
    const int size = int(PacketScheduler::kMaxQueuedBytes / 4);
    for (int i = 0; i < 10; ++i) script.packets.push_back({0, int64_t(i), 0, size});
    ScriptedInput input({{}, {AVMEDIA_TYPE_SUBTITLE}}, script);
    PacketScheduler scheduler(input.get(), ScriptedRead);
    ASSERT_TRUE(scheduler.NextPacket());
    EXPECT_EQ(input.reads(), 4);
}

// ---- Timestamps completed by the reader ----

struct FillCase {
    const char* name;
    std::vector<StreamSpec> streams;
    std::vector<ScriptedPacket> packets;
    std::vector<Out> expected;
};

TEST(PacketReader, FillsMissingPtsAndDropsEmptyPackets) {
    const StreamSpec from1000{AVMEDIA_TYPE_VIDEO, {1, 90000}, 1000};
    const StreamSpec unknown_start{AVMEDIA_TYPE_VIDEO, {1, 90000}, kNone};
    const StreamSpec audio_from0{AVMEDIA_TYPE_AUDIO, {1, 48000}, 0};
    // The count goes on from the previous packet's pts plus its duration: 5000 + 3600 = 8600, +
    // 3600 = 12200, and a duration of 0 gives 12200 twice. Empty packets count too: 1000 + 300 +
    // 300 = 1600. With an unknown start there is nothing to count from until 9000 is seen. Packets
    // of a stream index that did not exist when the scheduler was built never come out.
    const std::vector<FillCase> cases = {
        {"first packet without pts takes start_time", {from1000},
         {{0, kNone, 3600}}, {{0, 1000}}},
        {"previous pts plus its duration", {from1000},
         {{0, 5000, 3600}, {0, kNone, 3600}, {0, kNone, 0}, {0, kNone, 3600}},
         {{0, 5000}, {0, 8600}, {0, 12200}, {0, 12200}}},
        {"a pts that is set is kept and restarts the count", {from1000},
         {{0, kNone, 100}, {0, 50000, 100}, {0, kNone, 100}},
         {{0, 1000}, {0, 50000}, {0, 50100}}},
        {"an empty packet is dropped but advances the time", {from1000},
         {{0, 2000, 100, 0}, {0, kNone, 100}}, {{0, 2100}}},
        {"empty packets without pts advance too", {from1000},
         {{0, kNone, 300, 0}, {0, kNone, 300, 0}, {0, kNone, 10}}, {{0, 1600}}},
        {"streams keep separate times", {from1000, audio_from0},
         {{0, kNone, 3600}, {1, kNone, 1152}, {1, kNone, 1152}, {0, kNone, 3600}},
         {{1, 0}, {0, 1000}, {1, 1152}, {0, 4600}}},
        {"unknown start: no pts until one is seen", {unknown_start},
         {{0, kNone, 3600}, {0, kNone, 3600}, {0, 9000, 3600}, {0, kNone, 3600}},
         {{0, kNone}, {0, kNone}, {0, 9000}, {0, 12600}}},
        {"a stream added while reading is dropped", {from1000},
         {{1, 0, 10}, {0, 2000, 10}, {7, 0, 10}, {0, kNone, 10}},
         {{0, 2000}, {0, 2010}}},
    };
    for (const FillCase& c : cases) {
        // A new scheduler for each row, because the reader carries each stream's next expected
        // time from packet to packet.
        ScriptedInput input(c.streams, {c.packets});
        PacketScheduler scheduler(input.get(), ScriptedRead);
        EXPECT_EQ(Drain(scheduler), c.expected) << c.name;
    }
}

// ---- The video backlog ----

// The pts of the backlog, oldest first. Looking empties it.
std::vector<int64_t> BacklogPts(PacketScheduler& scheduler) {
    std::vector<int64_t> pts;
    // Holds the packets until the function returns, so none is freed while the rest are still
    // being taken out.
    std::vector<PacketPtr> taken;
    while (PacketPtr p = scheduler.TakeOldestFromBacklog()) {
        pts.push_back(p->pts);
        taken.push_back(std::move(p));
    }
    return pts;
}

TEST(PacketSchedulerBacklog, HoldsThePacketsSinceTheLastKeyFrame) {
    const StreamSpec video{AVMEDIA_TYPE_VIDEO, {1, 90000}, 0};
    const StreamSpec audio{AVMEDIA_TYPE_AUDIO, {1, 90000}, 0};
    struct Step {
        ScriptedPacket packet;
        // Empty where the packet belongs to a stream that the backlog does not follow.
        std::vector<int64_t> backlog;  // pts, oldest first, after this packet
    };
    struct Case {
        const char* name;
        std::vector<StreamSpec> streams;
        std::vector<Step> steps;
    };
    // In the last case streams 0 and 2 are both video, and only stream 2 is followed. Key flags on
    // the other streams must neither add to its backlog nor clear it.
    const std::vector<Case> cases = {
        {"a key frame leaves only itself",
         {video},
         {{{0, 100, 0, 1, false}, {100}},
          {{0, 200, 0, 1, false}, {100, 200}},
          {{0, 300, 0, 1, true}, {300}},
          {{0, 400, 0, 1, false}, {300, 400}}}},
        {"before any key frame the backlog starts without one",
         {video},
         {{{0, 100, 0, 1, false}, {100}}, {{0, 200, 0, 1, false}, {100, 200}}}},
        {"only the last video stream is copied",
         {video, audio, video},
         {{{0, 100, 0, 1, true}, {}},
          {{1, 150, 0, 1, true}, {}},
          {{2, 200, 0, 1, true}, {200}},
          {{2, 300, 0, 1, false}, {200, 300}}}},
    };
    for (const Case& c : cases) {
        // One scheduler per prefix: the backlog is looked at by emptying it.
        for (size_t n = 1; n <= c.steps.size(); ++n) {
            // The script is cut off after n packets and each of them is handed out, so the backlog
            // is seen exactly as it stands after step n.
            Script script;
            for (size_t i = 0; i < n; ++i) script.packets.push_back(c.steps[i].packet);
            ScriptedInput input(c.streams, script);
            PacketScheduler scheduler(input.get(), ScriptedRead);
            for (size_t i = 0; i < n; ++i) ASSERT_TRUE(scheduler.NextPacket()) << c.name;
            // The size has to be checked first, since BacklogPts leaves the backlog empty.
            EXPECT_EQ(scheduler.BacklogSize(), c.steps[n - 1].backlog.size()) << c.name << " " << n;
            EXPECT_EQ(BacklogPts(scheduler), c.steps[n - 1].backlog) << c.name << " step " << n;
        }
    }
}

TEST(PacketSchedulerBacklog, TakingOutAndAppendingToWhatTheRunLeft) {
    ScriptedInput input({{AVMEDIA_TYPE_VIDEO, {1, 90000}, 0}},
                        {{{0, 100, 0, 1, true}, {0, 200}, {0, 300}, {0, 400}, {0, 500, 0, 1, true}}});
    PacketScheduler scheduler(input.get(), ScriptedRead);
    // The index is known before anything has been read, since it follows from the stream types.
    EXPECT_EQ(scheduler.BacklogStream(), 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(scheduler.NextPacket());
    // Three packets went out, so the backlog is {100, 200, 300}. Taking one from each end leaves
    // {200}, which shows that both ends work on the same queue.
    PacketPtr newest = scheduler.TakeNewestFromBacklog();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->pts, 300);
    PacketPtr oldest = scheduler.TakeOldestFromBacklog();
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->pts, 100);
    ASSERT_TRUE(scheduler.NextPacket());  // pts 400, appended to {200}
    EXPECT_EQ(BacklogPts(scheduler), (std::vector<int64_t>{200, 400}));
    // BacklogPts has just emptied the backlog, and taking from an empty one must give null at
    // either end.
    EXPECT_EQ(scheduler.TakeNewestFromBacklog(), nullptr);
    EXPECT_EQ(scheduler.TakeOldestFromBacklog(), nullptr);
    // pts 500 starts a new backlog with itself as the first entry, so the next check counts 1.
    ASSERT_TRUE(scheduler.NextPacket());  // the key frame
    EXPECT_EQ(scheduler.BacklogSize(), 1u);
    scheduler.ClearBacklog();
    EXPECT_EQ(scheduler.BacklogSize(), 0u);
}

TEST(PacketSchedulerBacklog, NoVideoStreamNoBacklog) {
    ScriptedInput input({{AVMEDIA_TYPE_AUDIO, {1, 48000}, 0}}, {{{0, 0, 0, 1, true}}});
    PacketScheduler scheduler(input.get(), ScriptedRead);
    // -1 stands for "no video stream". The packet carries the key flag, yet nothing may be copied.
    EXPECT_EQ(scheduler.BacklogStream(), -1);
    ASSERT_TRUE(scheduler.NextPacket());
    EXPECT_EQ(scheduler.BacklogSize(), 0u);
}

// The backlog keeps its copy when the handed-out packet is freed first, and
// the packets left in the queues and the backlog go with the scheduler
// (AddressSanitizer checks both).
TEST(PacketSchedulerBacklog, CopiesOutliveTheHandedOutPacket) {
    ScriptedInput input({{AVMEDIA_TYPE_VIDEO, {1, 90000}, 0}},
                        {{{0, 100, 0, 64, true}, {0, 200, 0, 64, false}, {0, 300, 0, 64, false}}});
    PacketScheduler scheduler(input.get(), ScriptedRead);
    std::vector<uint8_t> payload;
    {
        // The inner block ends the life of the handed-out packet before the copy is looked at, so
        // a copy that merely pointed to its data would be reading freed memory.
        PacketPtr first = scheduler.NextPacket();
        payload.assign(first->data, first->data + first->size);
    }
    PacketPtr copy = scheduler.TakeOldestFromBacklog();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->size, 64);
    EXPECT_EQ(std::vector<uint8_t>(copy->data, copy->data + copy->size), payload);
    // The returned packet is freed at once, but its copy stays in the backlog, so the scheduler's
    // destructor has something to release.
    ASSERT_TRUE(scheduler.NextPacket());
}

// ---- Heap packets ----

TEST(HeapPacket, CopyStaysValidAfterTheOriginalIsFreed) {
    // A raw pointer, because FreePacket takes one and the test must decide when the original goes
    // away.
    AVPacket* original = av_packet_alloc();
    ASSERT_EQ(av_new_packet(original, 100), 0);
    std::memset(original->data, 0x5a, 100);
    original->pts = 1234;
    original->dts = 1200;
    original->duration = 40;
    original->flags = AV_PKT_FLAG_KEY;
    original->stream_index = 3;
    original->pos = 777;
    PacketPtr copy = CopyPacket(original);
    // Freed before a single field of the copy is read. Both the bytes and the properties have to
    // survive this.
    FreePacket(original);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(copy->data[i], 0x5a);
    EXPECT_EQ(copy->pts, 1234);
    EXPECT_EQ(copy->dts, 1200);
    EXPECT_EQ(copy->duration, 40);
    EXPECT_EQ(copy->flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(copy->stream_index, 3);
    EXPECT_EQ(copy->pos, 777);
    // Freeing a null packet must do nothing, as with free().
    FreePacket(nullptr);
}

TEST(HeapPacket, SecondsFromTheStreamStart) {
    struct Case {
        AVRational time_base;
        int64_t start_time;
        int64_t pts;
        double seconds;
    };
    // The start time is subtracted before scaling: (228600 - 48600) / 90000 = 2.0. An unknown
    // start counts as 0, so 45000 gives 0.5. A pts before the start is not clamped and gives a
    // negative time, here about -0.02 s.
    const Case cases[] = {
        {{1, 90000}, 48600, 48600, 0.0},
        {{1, 90000}, 48600, 48600 + 180000, 2.0},
        {{1, 90000}, kNone, 45000, 0.5},
        {{1, 25}, 0, 50, 2.0},
        {{1, 48000}, 1000, 0, -1000.0 / 48000.0},
    };
    for (const Case& c : cases) {
        ScriptedInput input({{AVMEDIA_TYPE_VIDEO, c.time_base, c.start_time}}, {});
        // A fresh packet has stream index 0, which is the one stream of this input, so its time
        // base and start time are used.
        AVPacket* packet = av_packet_alloc();
        packet->pts = c.pts;
        EXPECT_DOUBLE_EQ(PacketSeconds(packet, input.get()), c.seconds) << c.pts;
        FreePacket(packet);
    }
}

// ---- A real file ----

struct ProbedPacket {
    int stream;
    int64_t pts;
    int size;
    bool key;
};

// The packets as ffprobe reads them. A reference picture whose pts the
// demuxer leaves unset is shown when the next reference picture is decoded:
// its pts is expected to be that picture's dts (references are the packets
// whose pts, where set, lies after their dts). Any other unset pts is
// expected to be the stream's previous pts plus that packet's duration.
std::vector<ProbedPacket> Probe(const std::string& path) {
    // The times stay text at first because ffprobe writes N/A where a value is unset. They become
    // numbers once it is known which rule applies.
    struct Row {
        int stream;
        std::string pts, dts, duration;
        int size;
        bool key;
    };
    std::vector<Row> rows;
    // csv=p=0 leaves out the section name, so a line begins with the stream index. The fields are
    // then read by position in the order pts, dts, duration, size, flags, and must be kept in step
    // with the entries asked for here.
    std::istringstream lines(test::RunCommand(
        "ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,flags -of csv=p=0 " +
        test::ShellQuote(path)));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Row row;
        std::string stream, size, flags;
        std::getline(fields, stream, ',');
        std::getline(fields, row.pts, ',');
        std::getline(fields, row.dts, ',');
        std::getline(fields, row.duration, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        row.stream = std::stoi(stream);
        row.size = std::stoi(size);
        // ffprobe puts K first in the flags of a key packet. Whatever follows it in the field is
        // ignored.
        row.key = flags[0] == 'K';
        rows.push_back(row);
    }
    // A B-frame is shown as soon as it is decoded, so its pts equals its dts. A different or
    // missing pts marks a reference picture. The values are compared as text, which is enough for
    // equality.
    const auto is_reference = [](const Row& r) { return r.pts == "N/A" || r.pts != r.dts; };
    std::vector<ProbedPacket> packets;
    std::map<int, int64_t> next_pts;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // at() throws if a stream's first packet has no pts, as there is then no previous packet
        // to count from. Such a fixture fails loudly instead of yielding a made-up time.
        int64_t value = r.pts == "N/A" ? next_pts.at(r.stream) : std::stoll(r.pts);
        // Looks ahead for the next reference picture of the same stream and takes its dts. If none
        // follows, the value counted from the previous packet stays.
        if (r.pts == "N/A" && r.dts != "N/A") {
            for (size_t k = i + 1; k < rows.size(); ++k)
                if (rows[k].stream == r.stream && is_reference(rows[k]) && rows[k].dts != "N/A") {
                    value = std::stoll(rows[k].dts);
                    break;
                }
        }
        // Counts on from the final value, including one taken from a later picture's dts, so the
        // next unset pts builds on the corrected time.
        next_pts[r.stream] = value + (r.duration == "N/A" ? 0 : std::stoll(r.duration));
        packets.push_back({r.stream, value, r.size, r.key});
    }
    return packets;
}

// Over a program stream with B-frames: every packet comes out once, each
// stream in its read order, the streams merged by their heads, and the
// backlog always reaches back to the last key frame.
TEST(PacketSchedulerFile, ProgramStreamWithBFrames) {
    // -bf 2 asks for B-frames, so that pts and dts differ and the fill rules are exercised. -g 12
    // puts key frames at most 12 pictures apart, so the backlog can restart within the clip.
    const std::string path = test::Fixture(
        "scheduler_ps.mpg", test::VideoSource(2) + " " + test::AudioSource(2) +
                                " -c:v mpeg2video -g 12 -bf 2 -q:v 4 -c:a mp2");
    ASSERT_FALSE(path.empty());
    const std::vector<ProbedPacket> probed = Probe(path);
    // Guards against a nearly empty probe, with which the comparisons below would prove very
    // little.
    ASSERT_GT(probed.size(), 50u);

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    // The pointer takes ownership as soon as opening has succeeded, so a later ASSERT that leaves
    // the test does not leak the context.
    InputContextPtr ctx(raw);
    // Must run before the scheduler is built, which takes the streams and their types from the
    // context.
    ASSERT_GE(avformat_find_stream_info(ctx.get(), nullptr), 0);
    PacketScheduler scheduler(ctx.get());
    const int video = scheduler.BacklogStream();
    ASSERT_NE(video, -1);

    // Compared stream by stream: ffprobe lists packets in file order, while the scheduler merges
    // the streams by time, so the two overall orders may differ.
    std::vector<std::vector<ProbedPacket>> expected(ctx->nb_streams), got(ctx->nb_streams);
    for (const ProbedPacket& p : probed) expected[size_t(p.stream)].push_back(p);
    size_t since_key = 0;
    while (PacketPtr packet = scheduler.NextPacket()) {
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        got[size_t(packet->stream_index)].push_back({packet->stream_index, packet->pts, packet->size, key});
        if (packet->stream_index == video) {
            // A model of the backlog: a key frame restarts it at 1 and any other video packet adds
            // one. The size must agree straight after each video packet, so the copy has to be
            // made when the packet is handed out and not when it is read ahead.
            since_key = key ? 1 : since_key + 1;
            ASSERT_EQ(scheduler.BacklogSize(), since_key);
        }
    }
    for (size_t s = 0; s < expected.size(); ++s) {
        // Equal lengths are required before the loop, which indexes both lists with the same
        // number. They also rule out lost and doubled packets.
        ASSERT_EQ(got[s].size(), expected[s].size()) << "stream " << s;
        for (size_t i = 0; i < got[s].size(); ++i) {
            EXPECT_EQ(got[s][i].pts, expected[s][i].pts) << s << ":" << i;
            EXPECT_EQ(got[s][i].size, expected[s][i].size) << s << ":" << i;
            EXPECT_EQ(got[s][i].key, expected[s][i].key) << s << ":" << i;
        }
    }
}

}  // namespace
}  // namespace kerf
