// The cut run: StartCut (Save) starts a worker thread that takes the input's
// packets in presentation order, asks the decider for each one whether and
// where it survives, and writes the survivors, copied or re-encoded.
// StopWorker (Close) stops and joins the worker.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "copied_audio.h"
#include "cutter.h"
#include "key_frames.h"
#include "media_file_name.h"
#include "media_rules.h"
#include "packet_scheduler.h"
#include "stretch_skip.h"

namespace kerf {

namespace {

// Local files only: a name such as "http://…" or "concat:…" must not reach
// the network or other files.
AVDictionary* LocalFileOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

// "the input had unreadable data near 11.9 s, 24.2 s and 3 more places":
// the first few places, in the input's own seconds.
std::string DamageSentence(const std::vector<double>& times, size_t count) {
    constexpr size_t kNamed = 3;
    std::string sentence = "the input had unreadable data near ";
    const size_t named = std::min(times.size(), kNamed);
    for (size_t i = 0; i < named; ++i) {
        char place[32];
        std::snprintf(place, sizeof place, "%.1f s", times[i]);
        if (i > 0) sentence += (i + 1 == named && count == named) ? " and " : ", ";
        sentence += place;
    }
    if (count > named)
        sentence += " and " + std::to_string(count - named) +
                    (count - named == 1 ? " more place" : " more places");
    return sentence;
}

// What reading met: a read error that is not damage fails the run; damage
// read past is named for the host.
void ReportReading(const PacketReader& reader, RunStatus& status) {
    if (reader.ReadError() < 0)
        status.Fail(RunStage::kReadingInput, reader.ReadError(),
                    reader.InputShrank() ? "(the file became shorter while it was read)" : "");
    if (reader.DamageCount() > 0) status.Warn(DamageSentence(reader.DamageTimes(), reader.DamageCount()));
}

}  // namespace

// ---- Save, Close, Progress ----

bool Cutter::ReadyToSave() const { return !worker_thread.Started() && input_ctx && output_ctx; }

CutError Cutter::StartCut(const std::string& name, bool name_read) {
    problem = CutError{};
    bool opened = false;
    try {
        opened = name_read && CheckOutputName(name) && OpenOutputFile(name);
    } catch (...) {  // out of memory; nothing may escape into the host's runtime
        opened = false;
    }
    if (!opened) {
        ReleaseAll();
        if (!problem.Failed()) Problem(CutStage::kOutOfMemory);
        return problem;
    }
    progress = 0;
    refused_packets = 0;
    run_status.Reset();
    running = true;
    if (!worker_thread.Start([this] { RunOnWorker(); })) {
        running = false;
        av_write_trailer(output_ctx.get());
        ReleaseAll();  // closes the output file
        Problem(CutStage::kStartingWorker);
    }
    return problem;
}

// A name Save may open: a local file (by the file layer's rules, which take
// "file:" off) that is not the input, however named, and not a pipe.
bool Cutter::CheckOutputName(const std::string& name) {
    if (name.empty()) return Problem(CutStage::kCheckingName, "the file name is empty");
    if (name.size() > kMaxFileNameBytes)
        return Problem(CutStage::kCheckingName, "the file name is too long");
    const MediaFileName output = ReadMediaFileName(name);
    if (!output.IsLocalFile())
        return Problem(CutStage::kCheckingName,
                       "it is not a local file name (it names the protocol '" + output.protocol + "')");
    const MediaFileName input = ReadMediaFileName(input_ctx->url ? input_ctx->url : "");
    if (input.IsLocalFile() && kerf_SameFile(input.path.c_str(), output.path.c_str()))
        return Problem(CutStage::kCheckingName, "it is the input file");
    if (IsPipeOrSocket(name.c_str()))
        return Problem(CutStage::kCheckingName, "it is a pipe or a socket, not a file");
    return true;
}

// Opens the output file and writes the container header. A file whose
// header could not be written holds nothing usable and is removed again,
// unless it is a device (/dev/full), which is no file of ours to remove.
bool Cutter::OpenOutputFile(const std::string& name) {
    const std::string path = ReadMediaFileName(name).path;
    const bool special = kerf_IsSpecialFile(path.c_str());
    AVFormatContext* out = output_ctx.get();
    av_freep(&out->url);
    out->url = av_strdup(name.c_str());
    if (!out->url) return false;
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
        AVDictionary* options = LocalFileOptions();
        const int rc = OpenWriteBehind(&out->pb, name, &options);
        av_dict_free(&options);
        if (rc < 0) return Problem(CutStage::kOpeningOutput, {}, rc);
    }
    const int header = avformat_write_header(out, nullptr);
    if (header < 0) {
        const int error = out->pb && out->pb->error < 0 ? out->pb->error : header;
        if (!(out->oformat->flags & AVFMT_NOFILE)) {
            CloseOutputFile(&out->pb);
            if (!special) std::remove(path.c_str());
        }
        return Problem(CutStage::kWritingHeader, {}, error);
    }
    return true;
}

bool Cutter::StopWorker() {
    bool ended_a_run = false;
    if (worker_thread.Started()) {
        running = false;
        worker_thread.Join();
        ended_a_run = true;
    }
    decider = nullptr;  // the worker, its last user, has ended
    return ended_a_run;
}

std::string Cutter::FinishClose(bool ended_a_run) {
    ReleaseAll();
    // The run that this Close ends, or that ended before it, is reported
    // once: by the Close that joins its worker.
    return ended_a_run && run_status.Failed() ? run_status.Sentence() : "";
}

bool Cutter::RunInProgress() { return worker_thread.Started() && progress != -1; }

int Cutter::Progress() {
    const int value = progress;
    return value > 100 ? 100 : value;
}

// ---- The worker ----

// The decider is told on this thread that the run starts and ends: the
// shell's decider calls the host's object from here. The run counts as
// ended (progress -1) only after the decider's last call, since from then
// on the host may replace it.
void Cutter::RunOnWorker() {
    CutDecider* asked = decider;
    if (asked) asked->RunStarts();
    RunCut();
    if (asked) asked->RunEnds();
    progress = -1;
}

// State of one run.
struct Cutter::RunState {
    int progress_stream = -1;
    double run_duration = 0.0;
    double max_time = 0.0;
    std::vector<uint8_t> stream_active;
    // The scheduler's restarts (seeks) seen.
    int restarts = 0;
    // Per stream: the line of a copied audio stream (unused for others).
    std::vector<CopiedAudioAligner> copied_audio;
    // Seconds from the progress stream's start to each stream's start: every
    // stream is timed from one origin, so streams keep their offsets.
    std::vector<double> origin_offset;
    // Per stream: the ticks that take a packet's pts to its time on that
    // origin's line (a kept stretch's shift is added to it).
    std::vector<int64_t> origin_ticks;
};

// The run stops at its first failure other than a refused packet: a full
// disk or a broken input does not get better by reading on.
void Cutter::RunCut() {
    try {
        PacketScheduler scheduler(input_ctx.get());
        RunState state;
        StartRun(state);
        DeletedStretchSkipper skipper(input_ctx.get(), ReencodesAudio() ? nullptr : decider,
                                      state.progress_stream, video_index);
        while (running && !run_status.StopsTheRun()) {
            PacketPtr packet = scheduler.NextPacket();
            if (!packet) break;
            if (skipper.LeavesOut(scheduler, packet.get(), LineSeconds(state, packet.get()))) continue;
            if (scheduler.Restarts() != state.restarts) ForgetGroupsAfterSeek(state, scheduler);
            if (!HandlePacket(state, packet.get())) break;
        }
        ReportReading(scheduler.Reader(), run_status);
        // What the re-encoders still hold was kept: it goes out before the trailer.
        if (!run_status.StopsTheRun()) FinishParts();
    } catch (...) {
        // What the code can raise is std::bad_alloc; nothing may escape the
        // worker thread.
        run_status.Fail(RunStage::kOutOfMemory, 0);
    }
    stretch_shifts = {};  // holds the host's object without a reference
    FinishOutputFile();
    ReleaseAll();
}

// Writes the trailer and closes the output file. Either can fail (a mov
// file's index is written here, and the last buffered bytes); so can the
// close itself.
void Cutter::FinishOutputFile() {
    AVFormatContext* out = output_ctx.get();
    const int trailer = av_write_trailer(out);
    if ((out->oformat->flags & AVFMT_NOFILE) || !out->pb) {
        if (trailer < 0) run_status.Fail(RunStage::kFinishingOutput, trailer);
        return;
    }
    FlushOutputFile(out->pb);
    if (!CheckOutputFile(RunStage::kFinishingOutput) && trailer < 0)
        run_status.Fail(RunStage::kFinishingOutput, trailer, AfterBytes(BytesInFile(out->pb)));
    const int64_t written = BytesInFile(out->pb);
    const int closed = CloseOutputFile(&out->pb);
    if (closed < 0) run_status.Fail(RunStage::kClosingOutput, closed, AfterBytes(written));
}

bool Cutter::CheckOutputFile(RunStage stage) {
    const AVIOContext* pb = output_ctx->pb;
    if (!pb || pb->error >= 0) return false;
    run_status.Fail(stage, pb->error, AfterBytes(BytesInFile(pb)));
    return true;
}

void Cutter::StartRun(RunState& state) {
    const unsigned stream_count = input_ctx->nb_streams;
    state.progress_stream = video_index != -1 ? video_index : audio_index;
    state.run_duration = Duration();
    if (decider) {
        const double end = decider->EndOfKeptIntervals();
        if (end >= 0.0 && !(state.run_duration < end)) state.run_duration = end;
    }
    state.stream_active.assign(stream_count, 1);
    for (unsigned i = 0; i < stream_count; ++i)
        if (stream_map[i]->mode == kModeLeftOut) state.stream_active[i] = 0;
    WarnAboutStreamsLeftOut();
    state.copied_audio.clear();
    state.copied_audio.resize(stream_count);
    state.origin_offset.assign(stream_count, 0.0);
    state.origin_ticks.assign(stream_count, 0);
    StartStretchShifts(state);
    for (const auto& part : video_parts)
        if (part) part->StartRun();
    const AVStream* origin = input_ctx->streams[state.progress_stream];
    for (unsigned i = 0; i < stream_count; ++i) {
        const AVStream* stream = input_ctx->streams[i];
        if (stream->start_time == AV_NOPTS_VALUE) continue;
        if (origin->start_time != AV_NOPTS_VALUE)
            state.origin_offset[i] = stream->start_time * av_q2d(stream->time_base) -
                                     origin->start_time * av_q2d(origin->time_base);
        state.origin_ticks[i] =
            std::llround(state.origin_offset[i] / av_q2d(stream->time_base)) - stream->start_time;
    }
}

// Kept stretches move on the video's frame grid when there is one.
void Cutter::StartStretchShifts(const RunState& state) {
    stretch_shifts = {};
    if (!decider) return;
    AVRational rate = {0, 1};
    AVRational time_base = {1, AV_TIME_BASE};
    if (video_index != -1) {
        const AVStream* video = input_ctx->streams[video_index];
        rate = StreamFrameRate(video);
        time_base = video->time_base;
    }
    // A minute past the end holds the last frames of any real stream.
    constexpr double kCountedPastTheEnd = 60.0;
    stretch_shifts = StretchShifts(decider, rate, time_base,
                                   std::max(state.run_duration, 0.0) + kCountedPastTheEnd);
}

// Moves a kept packet, at t on the origin's line, with its stretch: pts
// and dts by the same number of ticks, so that every packet of a stream
// in one stretch moves alike. False when the host's time is no usable
// number (the packet is then deleted).
bool Cutter::MoveWithStretch(const RunState& state, AVPacket* packet, double t,
                                double new_time) {
    StretchShift shift;
    int64_t new_us = 0;
    if (!MicrosecondsFromSeconds(new_time, new_us) || !stretch_shifts.Of(t, new_time, shift))
        return false;
    const AVRational time_base = input_ctx->streams[packet->stream_index]->time_base;
    if (packet->pts == AV_NOPTS_VALUE) {
        int64_t moved_us = 0;
        if (!MicrosecondsFromSeconds(t + shift.Seconds(), moved_us)) return false;
        packet->pts = av_rescale_q(moved_us, AV_TIME_BASE_Q, time_base);
        return true;
    }
    const int64_t ticks = state.origin_ticks[size_t(packet->stream_index)] + shift.Ticks(time_base);
    packet->pts += ticks;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += ticks;
    return true;
}

void Cutter::UpdateProgress(RunState& state, double t) {
    if (t > state.max_time) state.max_time = t;
    const double percent = state.max_time / state.run_duration * 100.0;
    int64_t whole = 0;
    if (std::isfinite(percent) && std::fabs(percent) < 9.2e18) whole = int64_t(percent);
    progress = int(uint32_t(uint64_t(whole)));
}

// The packet's time on the origin's line, as the decider is asked about it.
double Cutter::LineSeconds(const RunState& state, const AVPacket* packet) const {
    return PacketSeconds(packet, input_ctx.get()) + state.origin_offset[size_t(packet->stream_index)];
}

// One packet of the loop; false when the run is over (every stream finished).
bool Cutter::HandlePacket(RunState& state, AVPacket* packet) {
    const int s = packet->stream_index;
    if (!state.stream_active[s]) return true;
    const double t = LineSeconds(state, packet);
    stream_map[size_t(s)]->packet_time = t;
    if (s == state.progress_stream) UpdateProgress(state, t);
    VideoCutIn* video = video_parts[size_t(s)].get();
    if (video) video->Seen(packet, t);

    if (decider) {
        double new_time = 0.0;
        const TimeDecision decision = decider->Decide(t, new_time);
        if (decision == TimeDecision::kStreamFinished) {
            state.stream_active[s] = 0;
            for (uint8_t active : state.stream_active)
                if (active) return true;
            return false;
        }
        if (decision != TimeDecision::kKeep || !MoveWithStretch(state, packet, t, new_time)) {
            if (video) video->Deleted(packet, t);
            TakeDeletedAudio(state, packet);
            return true;
        }
    }

    if (video) video->Kept(packet);
    if (!AlignCopiedAudio(state, packet)) return true;
    WritePacket(packet);
    return true;
}

// A seek left the groups of pictures each video stream keeps behind: they
// start again from the packets read after it.
void Cutter::ForgetGroupsAfterSeek(RunState& state, const PacketScheduler& scheduler) {
    state.restarts = scheduler.Restarts();
    for (const auto& part : video_parts)
        if (part) part->ForgetGroups();
}

// A stream re-encoded throughout decodes its deleted packets too, and the
// MPEG audio decoder carries its rounding from each sample to the next:
// after packets left unread its kept samples could differ in the last bit,
// so such a run reads every packet.
bool Cutter::ReencodesAudio() const {
    for (size_t s = 0; s < stream_map.size(); ++s)
        if (stream_map[s]->mode == kModeReencode &&
            input_ctx->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return true;
    return false;
}

bool Cutter::IsCopiedAudio(int stream_index) const {
    return stream_map[size_t(stream_index)]->mode == kModeCopyOnly &&
           input_ctx->streams[stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

// A deleted audio packet. A re-encoded stream decodes it: the kept samples
// at its end reach the output. A copied stream holds the last few until
// its next packet: they may close the gap a seam leaves.
void Cutter::TakeDeletedAudio(RunState& state, AVPacket* packet) {
    const int s = packet->stream_index;
    if (stream_map[size_t(s)]->mode == kModeReencode &&
        input_ctx->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (AudioReencoder* audio = audio_parts[size_t(s)].get()) audio->LeaveOut(packet);
        return;
    }
    if (IsCopiedAudio(s)) state.copied_audio[size_t(s)].Hold(packet);
}

// A kept packet of a copied audio stream goes onto its line
// (CopiedAudioAligner); false when it is dropped.
bool Cutter::AlignCopiedAudio(RunState& state, AVPacket* packet) {
    const int s = packet->stream_index;
    if (!IsCopiedAudio(s)) return true;
    return state.copied_audio[size_t(s)].Align(packet, kept_sink);
}

void Cutter::WritePacket(AVPacket* packet) {
    const size_t s = size_t(packet->stream_index);
    bool written = true;
    if (video_parts[s]) {
        written = video_parts[s]->Write(packet);
    } else if (stream_map[s]->mode == kModeReencode && audio_parts[s]) {
        audio_parts[s]->Reencode(packet);
    } else {
        const StreamMapEntry& entry = *stream_map[s];
        PacketPtr copy = CopyToOutput(packet, input_ctx->streams[s]->time_base,
                                      output_ctx->streams[entry.output_index]->time_base,
                                      entry.output_index);
        written = copy != nullptr;
        if (copy) WriteToMuxer(copy.get());
    }
    if (!written) run_status.Fail(RunStage::kOutOfMemory, 0);
}

// A kept sample moves with its stretch, as every packet does (StretchShifts).
SampleDecision Cutter::SampleTimes::Decide(double time, int sample_rate) {
    double new_time = 0.0;
    StretchShift shift;
    int64_t microseconds = 0;
    if (!cutter.decider || cutter.decider->Decide(time, new_time) != TimeDecision::kKeep ||
        !MicrosecondsFromSeconds(new_time, microseconds) ||
        !cutter.stretch_shifts.Of(time, new_time, shift) ||
        !MicrosecondsFromSeconds(time + shift.Seconds(), microseconds))
        return {};
    return {true, av_rescale(microseconds, sample_rate, 1000000)};
}

void Cutter::FinishParts() {
    for (const auto& part : video_parts)
        if (part) part->Finish();
    for (const auto& part : audio_parts)
        if (part) part->Finish();
}

// The muxer answers a write error of the file layer like a refusal; the
// file layer's error code tells them apart.
void Cutter::WriteToMuxer(AVPacket* packet) {
    const int written = av_interleaved_write_frame(output_ctx.get(), packet);
    if (written >= 0 || CheckOutputFile(RunStage::kWritingOutput)) return;
    if (written == AVERROR(ENOMEM)) {
        run_status.Fail(RunStage::kOutOfMemory, 0);
        return;
    }
    ++refused_packets;
    run_status.Fail(RunStage::kMuxerRefused, written);
}

}  // namespace kerf
