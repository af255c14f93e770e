// Reads the input's packets and hands them out in presentation order across
// streams, keeping a backlog of the video stream since its last key frame.
#pragma once

#include <deque>
#include <vector>

#include "frame_assembly.h"
#include "packet.h"
#include "reading_filters.h"

namespace kerf {

// The demuxer call that fills one packet: av_read_frame, or a stand-in.
using ReadFrameFunction = int (*)(AVFormatContext*, AVPacket*);

class PacketReader {
public:
    // Over FFmpeg's own demuxer (av_read_frame), an input that FrameAssembly
    // suits is read through it; a stand-in's packets are taken as they come.
    explicit PacketReader(AVFormatContext* input_ctx, ReadFrameFunction read_frame = av_read_frame);
    // The next non-empty packet of a known stream, or null at the end of
    // the input, on a read error, or when memory runs out.
    PacketPtr ReadPacket();
    // The demuxer was moved to another place of the input (a seek): what
    // was read ahead and held is dropped, and the time line starts anew
    // with the next packet. The times expected for packets that come
    // without one are kept until a packet tells its own.
    void Restart();

    // Why reading ended: 0 while it goes on and when the input ended
    // normally (the demuxer's end with the whole file read). Otherwise the
    // AVERROR of a read error that is not damage: the system's error (say
    // AVERROR(EIO)), AVERROR(ENOMEM), or AVERROR(EIO) for an input that
    // ended early because it shrank below its size when the reader was made
    // (InputShrank), or the damage code of a demuxer that kept answering
    // it without moving on. Damage (data the demuxer cannot parse) is no
    // read error: reading goes on past it (DamageTimes).
    int ReadError() const { return read_error; }
    // True when the input ended early because the file shrank while it was
    // read (ReadError is then AVERROR(EIO)).
    bool InputShrank() const { return input_shrank; }
    // Where damage was read past, oldest first, in seconds from the start
    // of the input (the input's start_time; the raw timestamps when it has
    // none): for each stretch of unreadable data (the demuxer answered
    // AVERROR(EAGAIN) or AVERROR_INVALIDDATA until it read on) the time of
    // the last packet read before it, and for each timestamp that left the
    // input's time line and came back (treated as missing) the time of the
    // line there. At most kMaxDamageTimes places are kept; DamageCount
    // counts them all.
    const std::vector<double>& DamageTimes() const { return damage_times; }
    size_t DamageCount() const { return damage_count; }
    static constexpr size_t kMaxDamageTimes = 100;

private:
    // The next packet in decoding order with its presentation time restored
    // where the container left it out (see ReorderedStream).
    PacketPtr NextDemuxedPacket();
    bool ReleaseHeld(size_t stream, int64_t next_reference_dts);
    // The demuxer's next packet, reading on past damage; null at the end of
    // the input or on a read error (read_error says which).
    PacketPtr ReadDemuxed();
    void NoteEnd(int code);
    // ReadDemuxed's packets with stray timestamps taken out (TimeLine).
    PacketPtr NextOnTimeLine();
    void NoteDamage(int64_t microseconds);

    // Per stream known at construction: the pts expected for its next
    // packet, in its time base (AV_NOPTS_VALUE while none is known).
    std::vector<int64_t> last_pts;
    AVFormatContext* input_ctx;
    ReadFrameFunction read_frame;
    std::unique_ptr<FrameAssembly> assembly;
    // Packed MPEG-4 is unpacked as it is read (reading_filters.h).
    ReadingFilters filters;

    // MPEG video with B pictures whose container leaves presentation times
    // out (AVI stores none; program streams skip some): a reference picture
    // is shown when the next reference picture is decoded, so its pts is
    // that picture's dts, and a B picture is shown as it is decoded. A
    // reference picture without pts waits here, with the pictures decoded
    // after it, until the next reference picture tells its time.
    std::vector<uint8_t> reordered;
    std::vector<std::deque<PacketPtr>> held;
    std::deque<PacketPtr> ready;
    bool input_ended = false;

    // The input's time line, in microseconds: where the last packet read
    // lies, over all streams and per stream (AV_NOPTS_VALUE while unknown).
    // A packet whose time leaves both by more than kLeapMicroseconds is
    // held back until the next packet of its stream with a time: if that
    // one lies near it, the line has moved (a discontinuity, or a stream on
    // a clock of its own) and both keep their times; otherwise the first
    // was a stray and loses its timestamps (the reader then fills them in
    // as for any packet without them).
    struct TimeLine {
        int64_t input = AV_NOPTS_VALUE;
        std::vector<int64_t> streams;
        bool Leaves(int64_t microseconds, size_t stream) const;
        void Follow(int64_t microseconds, size_t stream);
    };
    static constexpr int64_t kLeapMicroseconds = 5 * AV_TIME_BASE;
    int64_t LineTime(const AVPacket* packet) const;
    void DropStrayTimestamp(AVPacket* packet);
    void FollowLine(const AVPacket* packet);
    void TakeOffLine(AVPacket* packet);
    TimeLine line;
    // Per stream: the dts its next packet would have (its time base), from
    // the last packet on the line and its duration; AV_NOPTS_VALUE if none.
    std::vector<int64_t> next_dts;
    // Per stream: the packet that left the line, and the packets of the
    // stream read after it until one with a time decides; then packets
    // decided and not yet handed on, in read order.
    std::vector<std::deque<PacketPtr>> suspects;
    std::deque<PacketPtr> decided;
    void DecideSuspect(std::deque<PacketPtr>& waiting, int64_t time);
    void Release(std::deque<PacketPtr>& waiting);
    bool demuxer_ended = false;

    int read_error = 0;
    bool input_shrank = false;
    int64_t size_at_start = -1;
    // Microseconds of the last packet the demuxer gave (AV_NOPTS_VALUE
    // before the first), and whether damage was met since.
    int64_t last_read_time = AV_NOPTS_VALUE;
    bool in_damage = false;
    std::vector<double> damage_times;
    size_t damage_count = 0;
};

class PacketScheduler {
public:
    // Throws std::bad_alloc when the per-stream tables cannot be built.
    explicit PacketScheduler(AVFormatContext* input_ctx,
                             ReadFrameFunction read_frame = av_read_frame);
    virtual ~PacketScheduler() = default;

    // True when some stream's queue is empty.
    virtual bool NeedsPackets() const;
    void FillQueues();
    // The next packet in time order, or null when the input is exhausted.
    PacketPtr NextPacket();
    // After a seek of the demuxer: the queues and the backlog are emptied,
    // and the reader restarts (PacketReader::Restart).
    void Restart();
    // How many times Restart was called: what a stream keeps of the packets
    // read before (its groups of pictures) is stale after each.
    int Restarts() const { return restarts; }

    // The backlog: copies of the packets of the last video stream handed
    // out since (and including) its last key frame, oldest first. A packet
    // taken out belongs to the taker; null when the backlog is empty.
    void ClearBacklog();
    size_t BacklogSize() const { return backlog.size(); }
    PacketPtr TakeNewestFromBacklog();
    PacketPtr TakeOldestFromBacklog();
    // The stream the backlog copies, or -1 when there is no video stream.
    int BacklogStream() const { return backlog_stream; }
    // The reader: why the input ended and where it was damaged.
    const PacketReader& Reader() const { return reader; }

    // Reading ahead for an empty queue stops once the queued packets span
    // this much time (from the earliest head to the latest packet read) or
    // hold this many bytes: a sparse stream, or one that has ended, then
    // holds back no more than that. Streams muxed closer than this in time
    // come out in presentation order.
    static constexpr int64_t kMaxWaitMicroseconds = AV_TIME_BASE;
    static constexpr size_t kMaxQueuedBytes = size_t(4) << 20;

private:
    static void AppendCopy(std::deque<PacketPtr>& list, const AVPacket* packet);
    // The stream whose head comes first in presentation order, or -1.
    int EarliestHead(int64_t* time) const;
    bool WaitedLongEnough() const;

    PacketReader reader;
    AVFormatContext* input_ctx;
    int backlog_stream;
    std::vector<std::deque<PacketPtr>> queues;
    std::deque<PacketPtr> backlog;
    bool input_ended = false;
    int restarts = 0;
    // Payload bytes in the queues, and the latest time read (microseconds;
    // AV_NOPTS_VALUE before the first packet with a time).
    size_t queued_bytes = 0;
    int64_t latest_read = AV_NOPTS_VALUE;
};

}  // namespace kerf
