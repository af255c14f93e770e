// Reads the input's packets and hands them out in presentation order across
// streams, with a backlog of the video stream since its last key frame.
#include "packet_scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "key_frames.h"
#include "media_rules.h"

namespace kerf {

namespace {

// A packet's pts in microseconds for the comparison across streams. A
// packet without pts sorts first, as its signed value would.
int64_t HeadMicroseconds(const AVPacket* packet, const AVStream* stream) {
    if (packet->pts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q);
}

// The last video stream of the input, or -1.
int LastVideoStream(const AVFormatContext* input_ctx) {
    int index = -1;
    for (unsigned i = 0; i < input_ctx->nb_streams; ++i)
        if (input_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) index = int(i);
    return index;
}

}  // namespace

// ---- PacketReader ----

PacketReader::PacketReader(AVFormatContext* ctx, ReadFrameFunction read)
    : input_ctx(ctx), read_frame(read), filters(ctx) {
    if (read == av_read_frame) assembly = FrameAssembly::Start(ctx);
    last_pts.reserve(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        last_pts.push_back(ctx->streams[i]->start_time);
        reordered.push_back(ReordersPictures(ctx->streams[i]->codecpar));
    }
    held.resize(ctx->nb_streams);
    line.streams.assign(ctx->nb_streams, AV_NOPTS_VALUE);
    next_dts.assign(ctx->nb_streams, AV_NOPTS_VALUE);
    suspects.resize(ctx->nb_streams);
    if (ctx->pb) size_at_start = avio_size(ctx->pb);
}

void PacketReader::Restart() {
    if (assembly) assembly->Restart();
    ready.clear();
    decided.clear();
    for (auto& waiting : held) waiting.clear();
    for (auto& waiting : suspects) waiting.clear();
    line.input = AV_NOPTS_VALUE;
    line.streams.assign(line.streams.size(), AV_NOPTS_VALUE);
    next_dts.assign(next_dts.size(), AV_NOPTS_VALUE);
    input_ended = false;
    demuxer_ended = false;
    in_damage = false;
}

// ---- Reading on past damage ----

namespace {

// Results of the demuxer that mean "unreadable data here", not the end.
bool IsDamage(int code) { return code == AVERROR(EAGAIN) || code == AVERROR_INVALIDDATA; }

// Damage answers in a row, without a packet, at one input position, after
// which the demuxer is taken to be stuck: the input ends as on a read error.
constexpr int kMaxStalledReads = 64;

}  // namespace

// The demuxer's next packet. Damage is read past as FFmpeg's own tools do;
// only the end of the file or a real read error ends the input.
PacketPtr PacketReader::ReadDemuxed() {
    int stalled = 0;
    int64_t stalled_at = -1;
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) {
            read_error = AVERROR(ENOMEM);
            return nullptr;
        }
        const int code = assembly ? assembly->ReadFrame(packet.get()) : read_frame(input_ctx, packet.get());
        if (code >= 0) {
            in_damage = false;
            if (packet->size > 0 && !filters.Filter(packet.get())) continue;
            const int s = packet->stream_index;
            const int64_t time =
                s >= 0 && size_t(s) < held.size() ? LineTime(packet.get()) : AV_NOPTS_VALUE;
            if (time != AV_NOPTS_VALUE) last_read_time = time;
            return packet;
        }
        if (!IsDamage(code)) {
            NoteEnd(code);
            return nullptr;
        }
        if (!in_damage) NoteDamage(last_read_time);
        in_damage = true;
        // A demuxer that answers damage without moving on is stuck.
        const int64_t position = input_ctx->pb ? avio_tell(input_ctx->pb) : -1;
        stalled = position >= 0 && position != stalled_at ? 0 : stalled + 1;
        stalled_at = position;
        if (stalled >= kMaxStalledReads) {
            read_error = code;
            return nullptr;
        }
    }
}

// The demuxer's end: the end of the file, unless the file layer met an
// error or the file is now shorter than it was when reading began.
void PacketReader::NoteEnd(int code) {
    AVIOContext* pb = input_ctx->pb;
    if (code != AVERROR_EOF) {
        read_error = code;
    } else if (pb && pb->error < 0 && pb->error != AVERROR_EOF) {
        read_error = pb->error;
    } else if (pb && size_at_start > 0) {
        const int64_t size = avio_size(pb);
        if (size >= 0 && size < size_at_start) {
            input_shrank = true;
            read_error = AVERROR(EIO);
        }
    }
}

void PacketReader::NoteDamage(int64_t microseconds) {
    ++damage_count;
    if (damage_times.size() >= kMaxDamageTimes) return;
    int64_t from_start = microseconds == AV_NOPTS_VALUE ? 0 : microseconds;
    if (microseconds != AV_NOPTS_VALUE && input_ctx->start_time != AV_NOPTS_VALUE)
        from_start -= input_ctx->start_time;
    try {
        damage_times.push_back(double(from_start) / AV_TIME_BASE);
    } catch (const std::bad_alloc&) {
    }
}

// ---- Stray timestamps ----

bool PacketReader::TimeLine::Leaves(int64_t microseconds, size_t stream) const {
    const auto far = [microseconds](int64_t on_line) {
        return on_line != AV_NOPTS_VALUE && std::llabs(microseconds - on_line) > kLeapMicroseconds;
    };
    // A sparse stream's packet far from its own last one still lies on
    // the input's line; a stream muxed apart from the others lies on its own.
    return input != AV_NOPTS_VALUE && far(input) &&
           (streams[stream] == AV_NOPTS_VALUE || far(streams[stream]));
}

void PacketReader::TimeLine::Follow(int64_t microseconds, size_t stream) {
    if (microseconds == AV_NOPTS_VALUE) return;
    input = microseconds;
    streams[stream] = microseconds;
}

// The packet's time on the line: its dts, else its pts, in microseconds.
int64_t PacketReader::LineTime(const AVPacket* packet) const {
    const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, input_ctx->streams[packet->stream_index]->time_base, AV_TIME_BASE_Q);
}

// A packet whose pts and dts lie far apart has one of them wrong: the one
// off the line goes, and the other tells its time.
void PacketReader::DropStrayTimestamp(AVPacket* packet) {
    if (packet->pts == AV_NOPTS_VALUE || packet->dts == AV_NOPTS_VALUE) return;
    const AVRational time_base = input_ctx->streams[packet->stream_index]->time_base;
    const int64_t pts = av_rescale_q(packet->pts, time_base, AV_TIME_BASE_Q);
    const int64_t dts = av_rescale_q(packet->dts, time_base, AV_TIME_BASE_Q);
    if (std::llabs(pts - dts) <= kLeapMicroseconds) return;
    const size_t s = size_t(packet->stream_index);
    if (line.Leaves(pts, s) && !line.Leaves(dts, s)) {
        packet->pts = AV_NOPTS_VALUE;
        NoteDamage(line.input);
    } else if (line.Leaves(dts, s) && !line.Leaves(pts, s)) {
        packet->dts = AV_NOPTS_VALUE;
        NoteDamage(line.input);
    }
}

// The demuxer's packets in read order, with a time that leaves the input's
// line and comes back taken out (see TimeLine). A stream's packets keep
// their order: those read after its suspect wait with it.
PacketPtr PacketReader::NextOnTimeLine() {
    for (;;) {
        if (!decided.empty()) {
            PacketPtr packet = std::move(decided.front());
            decided.pop_front();
            return packet;
        }
        PacketPtr packet = demuxer_ended ? nullptr : ReadDemuxed();
        if (!packet) {  // nothing came after them: suspects keep their times
            demuxer_ended = true;
            for (auto& waiting : suspects) Release(waiting);
            if (decided.empty()) return nullptr;
            continue;
        }
        const int s = packet->stream_index;
        if (s < 0 || size_t(s) >= held.size()) {
            decided.push_back(std::move(packet));
            continue;
        }
        std::deque<PacketPtr>& waiting = suspects[size_t(s)];
        DropStrayTimestamp(packet.get());
        const int64_t time = LineTime(packet.get());
        if (time == AV_NOPTS_VALUE) {  // no time, nothing to decide
            (waiting.empty() ? decided : waiting).push_back(std::move(packet));
            continue;
        }
        if (!waiting.empty()) DecideSuspect(waiting, time);
        if (line.Leaves(time, size_t(s))) {
            waiting.push_back(std::move(packet));
            continue;
        }
        FollowLine(packet.get());
        decided.push_back(std::move(packet));
    }
}

// The stream's next packet with a time, at `time`, decides its suspect:
// near the suspect, the line has moved (a discontinuity, a second clock)
// and the suspect opens the new one; anywhere else the suspect was a
// stray and loses its times.
void PacketReader::DecideSuspect(std::deque<PacketPtr>& waiting, int64_t time) {
    AVPacket* first = waiting.front().get();
    if (std::llabs(time - LineTime(first)) <= kLeapMicroseconds) {
        FollowLine(first);
    } else {
        NoteDamage(line.input);
        TakeOffLine(first);
    }
    Release(waiting);
}

void PacketReader::Release(std::deque<PacketPtr>& waiting) {
    for (PacketPtr& p : waiting) decided.push_back(std::move(p));
    waiting.clear();
}

void PacketReader::FollowLine(const AVPacket* packet) {
    const size_t s = size_t(packet->stream_index);
    line.Follow(LineTime(packet), s);
    const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    next_dts[s] = packet->duration > 0 ? ts + packet->duration : AV_NOPTS_VALUE;
}

// A stray packet loses its times; its decoding time is where its stream's
// line goes on, so that the reader can tell its presentation time as for a
// packet that came without one.
void PacketReader::TakeOffLine(AVPacket* packet) {
    int64_t& next = next_dts[size_t(packet->stream_index)];
    packet->pts = AV_NOPTS_VALUE;
    packet->dts = next;
    if (next != AV_NOPTS_VALUE && packet->duration > 0) next += packet->duration;
}

// Hands the stream's held packets on, the waiting reference picture timed
// at next_reference_dts. False when nothing was held.
bool PacketReader::ReleaseHeld(size_t stream, int64_t next_reference_dts) {
    std::deque<PacketPtr>& waiting = held[stream];
    if (waiting.empty()) return false;
    waiting.front()->pts = next_reference_dts;
    for (PacketPtr& packet : waiting) ready.push_back(std::move(packet));
    waiting.clear();
    return true;
}

PacketPtr PacketReader::NextDemuxedPacket() {
    for (;;) {
        if (!ready.empty()) {
            PacketPtr packet = std::move(ready.front());
            ready.pop_front();
            return packet;
        }
        if (input_ended) return nullptr;
        PacketPtr packet = NextOnTimeLine();
        if (!packet) {
            // The last waiting reference picture is shown after everything
            // decoded behind it.
            input_ended = true;
            for (size_t s = 0; s < held.size(); ++s) {
                if (held[s].empty()) continue;
                const AVPacket* last = held[s].back().get();
                ReleaseHeld(s, last->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                           : last->dts + std::max<int64_t>(last->duration, 1));
            }
            continue;
        }
        const int s = packet->stream_index;
        if (s < 0 || size_t(s) >= held.size() || !reordered[size_t(s)]) return packet;
        const AVCodecID codec = input_ctx->streams[s]->codecpar->codec_id;
        const PictureKind kind = CodedPictureKind(packet.get(), codec);
        if (kind == PictureKind::kReference && packet->dts != AV_NOPTS_VALUE)
            ReleaseHeld(size_t(s), packet->dts);
        if (packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
            if (kind == PictureKind::kBidirectional) packet->pts = packet->dts;
            if (kind == PictureKind::kReference) {
                held[size_t(s)].push_back(std::move(packet));
                continue;
            }
        }
        if (!held[size_t(s)].empty()) {  // keeps the stream in decoding order
            held[size_t(s)].push_back(std::move(packet));
            continue;
        }
        if (!ready.empty()) {
            ready.push_back(std::move(packet));
            continue;
        }
        return packet;
    }
}

PacketPtr PacketReader::ReadPacket() {
    for (;;) {
        PacketPtr packet = NextDemuxedPacket();
        if (!packet) return nullptr;
        const int s = packet->stream_index;
        // A stream the demuxer added while reading has no tables and no
        // output stream: its packets are dropped.
        if (s < 0 || size_t(s) >= last_pts.size()) continue;
        int64_t& expected = last_pts[size_t(s)];
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = expected;
        else
            expected = packet->pts;
        // Until a stream has a known time its packets stay without pts;
        // adding durations to "unset" would make up a time.
        if (expected != AV_NOPTS_VALUE) expected += packet->duration;
        // An empty packet has advanced its stream's time; it is not handed on.
        if (packet->size != 0) return packet;
    }
}

// ---- PacketScheduler ----

PacketScheduler::PacketScheduler(AVFormatContext* ctx, ReadFrameFunction read)
    : reader(ctx, read),
      input_ctx(ctx),
      backlog_stream(LastVideoStream(ctx)),
      queues(ctx->nb_streams) {}

bool PacketScheduler::NeedsPackets() const {
    for (const auto& queue : queues)
        if (queue.empty()) return true;
    return false;
}

// Reads until every queue holds a packet, the input ends, or the queues
// have waited long enough for an empty one. Running out of memory ends
// reading for good, as the end of the input does.
void PacketScheduler::FillQueues() {
    while (!input_ended && NeedsPackets() && !WaitedLongEnough()) {
        PacketPtr packet = reader.ReadPacket();
        if (!packet || av_packet_make_refcounted(packet.get()) < 0) {
            input_ended = true;
            return;
        }
        const AVStream* stream = input_ctx->streams[packet->stream_index];
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE) {
            const int64_t time = av_rescale_q(ts, stream->time_base, AV_TIME_BASE_Q);
            if (latest_read == AV_NOPTS_VALUE || time > latest_read) latest_read = time;
        }
        const size_t bytes = size_t(packet->size);
        try {
            queues[size_t(packet->stream_index)].push_back(std::move(packet));
            queued_bytes += bytes;
        } catch (const std::bad_alloc&) {
            input_ended = true;  // the packet is still ours and is freed here
        }
    }
}

// A stream that is sparse or has ended is waited for only so long: once
// the queued packets span kMaxWaitMicroseconds or hold kMaxQueuedBytes, the
// earliest head goes out without it, as a muxer's interleaving does.
bool PacketScheduler::WaitedLongEnough() const {
    int64_t earliest = 0;
    if (EarliestHead(&earliest) == -1) return false;
    if (queued_bytes >= kMaxQueuedBytes) return true;
    // A head without a time comes first in any case.
    return earliest == AV_NOPTS_VALUE ||
           (latest_read != AV_NOPTS_VALUE && latest_read - earliest >= kMaxWaitMicroseconds);
}

int PacketScheduler::EarliestHead(int64_t* time) const {
    int chosen = -1;
    for (size_t i = 0; i < queues.size(); ++i) {
        if (queues[i].empty()) continue;
        const int64_t head = HeadMicroseconds(queues[i].front().get(), input_ctx->streams[i]);
        if (chosen == -1 || head < *time) {
            chosen = int(i);
            *time = head;
        }
    }
    return chosen;
}

PacketPtr PacketScheduler::NextPacket() {
    FillQueues();
    int64_t chosen_time = 0;
    const int chosen = EarliestHead(&chosen_time);
    if (chosen == -1) return nullptr;
    PacketPtr packet = std::move(queues[size_t(chosen)].front());
    queues[size_t(chosen)].pop_front();
    queued_bytes -= size_t(packet->size);
    if (chosen == backlog_stream) {
        if (packet->flags & AV_PKT_FLAG_KEY) ClearBacklog();
        // Without memory for a copy the backlog misses this packet; a later
        // replay then decodes with a gap, which is all it can do.
        AppendCopy(backlog, packet.get());
    }
    return packet;
}

void PacketScheduler::Restart() {
    reader.Restart();
    for (auto& queue : queues) queue.clear();
    queued_bytes = 0;
    latest_read = AV_NOPTS_VALUE;
    input_ended = false;
    ClearBacklog();
    ++restarts;
}

void PacketScheduler::AppendCopy(std::deque<PacketPtr>& list, const AVPacket* packet) {
    if (PacketPtr copy = CopyPacket(packet)) {
        try {
            list.push_back(std::move(copy));
        } catch (const std::bad_alloc&) {
        }
    }
}


void PacketScheduler::ClearBacklog() { backlog.clear(); }

PacketPtr PacketScheduler::TakeNewestFromBacklog() {
    if (backlog.empty()) return nullptr;
    PacketPtr packet = std::move(backlog.back());
    backlog.pop_back();
    return packet;
}

PacketPtr PacketScheduler::TakeOldestFromBacklog() {
    if (backlog.empty()) return nullptr;
    PacketPtr packet = std::move(backlog.front());
    backlog.pop_front();
    return packet;
}

}  // namespace kerf
