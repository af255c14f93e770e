// The cutter: the engine's object that turns one input media file plus a
// decider's answers into one output file.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio_reencode.h"
#include "av_handles.h"
#include "critical_section.h"
#include "cut_decider.h"
#include "packet_sink.h"
#include "run_status.h"
#include "stream_map.h"
#include "stretch_shift.h"
#include "video_cut_in.h"
#include "write_behind.h"

namespace kerf {

class PacketScheduler;

// The cutter: opens an input and prepares the output (OpenCut), runs the
// cut on a worker thread (StartCut), and gives back what it holds
// (StopWorker, FinishClose), asking a CutDecider what survives. The
// component's CKerfmark (shell/) holds one behind its interfaces.
class Cutter {
public:
    Cutter() = default;
    Cutter(const Cutter&) = delete;
    Cutter& operator=(const Cutter&) = delete;
    // Stops a worker still running and gives back what Open built.
    ~Cutter();

    // ---- The engine's operations, in the engine's own terms ----
    // Open: analyses the input and prepares the output; the failure, none
    // when it is prepared. name_read false: the host's name could not be
    // converted (out of memory).
    CutError OpenCut(const std::string& file_name, bool name_read);
    // Save: opens the output, writes its header and starts the worker; the
    // failure, none when the run started. Only when ReadyToSave.
    bool ReadyToSave() const;
    CutError StartCut(const std::string& name, bool name_read);
    // Close, in two halves around the release of the host's decision
    // object: StopWorker joins the worker (true when there was one) and
    // forgets the decider; FinishClose gives back what Open built and
    // returns the failure of the run that StopWorker ended, empty when none.
    bool StopWorker();
    std::string FinishClose(bool ended_a_run);
    // The decider the next run asks, borrowed (none: everything is kept).
    // Not while a run is in progress; StopWorker forgets it.
    void SetDecider(CutDecider* next) { decider = next; }
    // A worker runs and has not ended its run.
    bool RunInProgress();
    // Percent of the run done, 0..100 (-1 when it has ended).
    int Progress();
    // The input's duration in seconds (0 without an input) and its format's
    // name ("" without one).
    double Duration();
    std::string FormatName();

    // Why the last Open or Save failed; no failure when it succeeded.
    const CutError& LastError() const { return problem; }

    // ---- What Open prepared, for hosts and tests ----
    // The input and output contexts (null before Open and after Close).
    // Mutable for a caller that writes the output's header itself instead
    // of Save, or changes how the input is read (a test that makes it
    // unseekable).
    const AVFormatContext* Input() const { return input_ctx.get(); }
    const AVFormatContext* Output() const { return output_ctx.get(); }
    AVFormatContext* Input() { return input_ctx.get(); }
    AVFormatContext* Output() { return output_ctx.get(); }
    // The input streams whose time drives the cut: the video (its frame
    // grid, progress) and the audio; -1 when there is none.
    int VideoStream() const { return video_index; }
    int AudioStream() const { return audio_index; }
    // How input stream i is written; null when there is no such stream.
    // Mutable for a stream part built on it (VideoReencoder, AudioReencoder).
    StreamMapEntry* Stream(size_t i) { return i < stream_map.size() ? stream_map[i].get() : nullptr; }
    const StreamMapEntry* Stream(size_t i) const {
        return i < stream_map.size() ? stream_map[i].get() : nullptr;
    }
    size_t StreamCount() const { return stream_map.size(); }
    // The re-encoder of audio stream i; null when it is not re-encoded.
    const AudioReencoder* AudioPart(size_t i) const {
        return i < audio_parts.size() ? audio_parts[i].get() : nullptr;
    }
    // Something Open built is held (an input, an output or a stream).
    bool Holds() const { return input_ctx || output_ctx || !stream_map.empty(); }
    // A worker was started by Save and not yet joined by StopWorker.
    bool WorkerStarted() const { return worker_thread.Started(); }
    // The last run's first failure and warnings (reset by Save), and the
    // packets its muxer refused.
    RunStatus& Status() { return run_status; }
    int RefusedPackets() const { return refused_packets; }

private:
    void ReleaseAll();
    // The worker thread's body: RunCut between the decider's RunStarts and
    // RunEnds.
    void RunOnWorker();
    void RunCut();
    // Writes one kept packet (input time base): through its stream's part,
    // or copied with its timestamps converted to the output stream's.
    void WritePacket(AVPacket* packet);
    // Hands one packet to the muxer, which takes its references; a refusal
    // is counted, a write error fails the run.
    void WriteToMuxer(AVPacket* packet);
    // Records a write error of the output file, if there is one (true).
    bool CheckOutputFile(RunStage stage);

    InputContextPtr input_ctx;
    OutputFilePtr output_ctx;
    int video_index = 0;
    int audio_index = 0;
    // The run's thread (RunCut), from StartCut to StopWorker.
    WorkerThread worker_thread;
    // The worker goes on while true; StopWorker clears it.
    std::atomic<bool> running{false};
    // What the run asks about every moment; none while the host set none.
    // Its RunStarts and RunEnds are called on the worker thread.
    CutDecider* decider = nullptr;
    // Percent done, -1 once the run has ended (written by the worker).
    std::atomic<int> progress{0};
    std::vector<std::unique_ptr<StreamMapEntry>> stream_map;
    // Per input stream, its part: a video stream's cut-in treatment, a
    // re-encoded audio stream's re-encoder; null for the others.
    std::vector<std::unique_ptr<VideoCutIn>> video_parts;
    std::vector<std::unique_ptr<AudioReencoder>> audio_parts;
    // Packets of the last run that the muxer refused (written by the
    // worker; reset by Save). A refusal is counted, never silent.
    std::atomic<int> refused_packets{0};
    // The last run's first failure and its warnings (reset by Save). The
    // worker records; Close reports the failure.
    RunStatus run_status;
    // How far each kept stretch of the run moves (set up when it starts);
    // the worker's alone.
    StretchShifts stretch_shifts;

    // Where the parts write: packets ready for the muxer, and kept packets
    // still in the input's time base (the copied-audio aligners).
    struct MuxerSink : PacketSink {
        explicit MuxerSink(Cutter& cutter) : cutter(cutter) {}
        void Write(AVPacket* packet) override { cutter.WriteToMuxer(packet); }
        void OutOfMemory() override { cutter.run_status.Fail(RunStage::kOutOfMemory, 0); }
        Cutter& cutter;
    } muxer_sink{*this};
    struct KeptSink : PacketSink {
        explicit KeptSink(Cutter& cutter) : cutter(cutter) {}
        void Write(AVPacket* packet) override { cutter.WritePacket(packet); }
        Cutter& cutter;
    } kept_sink{*this};
    // The host's decision for a moment of a re-encoded audio stream.
    struct SampleTimes : SampleDecider {
        explicit SampleTimes(Cutter& cutter) : cutter(cutter) {}
        bool AsksHost() const override { return cutter.decider != nullptr; }
        SampleDecision Decide(double time, int sample_rate) override;
        Cutter& cutter;
    } sample_times{*this};

    // Guards the lifetime of the input and output contexts and the stream
    // map between the host's readers (Duration, Format) and the worker's
    // release at the end of its run. Not taken on the per-packet path.
    CriticalSection state_lock;
    // Why the last Open or Save failed.
    CutError problem;
    // Keeps the first reason why Open or Save cannot go on; false.
    bool Problem(CutStage stage, std::string detail = {}, int averror = 0);

    bool OpenInput(const std::string& file_name);
    bool PrepareOutput(const std::string& file_name);
    bool AddOutputStream(unsigned index);
    bool AddStreamPart(unsigned index);
    // Warns about every stream left out of the output.
    void WarnAboutStreamsLeftOut();

    // ---- The run ----
    struct RunState;
    bool CheckOutputName(const std::string& name);
    bool OpenOutputFile(const std::string& name);
    void FinishOutputFile();
    void StartRun(RunState& state);
    void UpdateProgress(RunState& state, double t);
    void StartStretchShifts(const RunState& state);
    bool MoveWithStretch(const RunState& state, AVPacket* packet, double t, double new_time);
    double LineSeconds(const RunState& state, const AVPacket* packet) const;
    bool HandlePacket(RunState& state, AVPacket* packet);
    void ForgetGroupsAfterSeek(RunState& state, const PacketScheduler& scheduler);
    bool IsCopiedAudio(int stream_index) const;
    bool ReencodesAudio() const;
    void TakeDeletedAudio(RunState& state, AVPacket* packet);
    bool AlignCopiedAudio(RunState& state, AVPacket* packet);
    // Everything the parts still hold goes out, before the trailer.
    void FinishParts();
};

// True when `name` (as the file layer reads it, "file:" prefix or not) is a
// FIFO or a socket. Opening a FIFO waits until a peer opens its other end,
// so neither is taken as an input or an output file.
bool IsPipeOrSocket(const char* name);

}  // namespace kerf
