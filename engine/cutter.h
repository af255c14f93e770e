// The cutter: the engine's object that turns one input media file plus a
// decider's answers into one output file.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio_reencode.h"
#include "av_handles.h"
#include "critical_section.h"
#include "cut_decider.h"
#include "run_status.h"
#include "sample_fifo.h"
#include "stretch_shift.h"
#include "video_timeline.h"

namespace kerf {

// Stream modes.
constexpr int kModeReencode = 1;
constexpr int kModeCopy = 0;        // video between a key frame and the next cut-in
constexpr int kModeCopyOnly = -1;   // no re-encoder: always copied

// A video stream's cut-in re-encoding state.
struct VideoCutInState {
    // The next picture goes to the encoder as a key picture (the first one
    // after a reopen).
    bool key_picture_due = false;
    // The dts of every packet written, copied or re-encoded, in the output
    // stream's time base (set up at the start of a run).
    DecodeTimeline dts_line;
    // Pictures inside the encoder, oldest first: the pts the encoder sees
    // (its time base, which may be coarser than the input's) and the
    // picture's exact pts in the input stream's time base.
    std::deque<std::pair<int64_t, int64_t>> encoder_pts;
    // Times of the kept packets sent to the decoder whose pictures have not
    // come out yet (input time base).
    std::multiset<int64_t> decoder_pts;
};

// A re-encoded audio stream's state.
struct AudioReencodeState {
    // Decoded samples awaiting the encoder, 16-bit interleaved in the
    // encoder's channel layout.
    SampleFifo sample_fifo;
    // The output time of the next sample handed to the encoder (in
    // samples), the next frame's pts; set by the first kept sample.
    int64_t encoded_samples = 0;
    bool timeline_started = false;
    // The decoded samples of the last packet, awaiting the decision for the
    // moment after them.
    DecodedBlock pending;
    // Converters from the decoder's samples to the FIFO's format and from
    // the FIFO's format to the encoder's; made when first needed.
    SwrPtr fifo_converter;
    int fifo_converter_format = -1;    // the decoded frames it was made for
    int fifo_converter_channels = 0;
    SwrPtr encoder_converter;
};

// One input stream: how it is written, its codecs, and the state of the
// re-encoder of its kind.
struct StreamMapEntry {
    int mode = 0;
    int output_index = 0;
    // The input stream's codec context, made from its parameters; a decoder
    // is open on it when the stream can be re-encoded.
    CodecContextPtr in_codec;
    // The output stream's codec context; an encoder is open on it when the
    // stream can be re-encoded. Its parameters are copied into the output
    // stream before the header is written.
    CodecContextPtr out_codec;
    // False while the codecs must not be used: a reopen failed, or the video
    // codecs were drained at the switch back to copying. A reopen that
    // succeeds makes it true again.
    bool codecs_ok = true;
    // The host's time (seconds) of the packet in hand, as the run asked it.
    double packet_time = 0.0;
    VideoCutInState video;     // video streams only
    AudioReencodeState audio;  // re-encoded audio streams only
};

class PacketScheduler;

// The cutter: opens an input and prepares the output (OpenCut), runs the
// cut on a worker thread (StartCut), and gives back what it holds
// (StopWorker, FinishClose), asking a CutDecider what survives. The
// component's CKerfmark (shell/) is this class behind the interfaces.
class Cutter {
public:
    Cutter() = default;
    Cutter(const Cutter&) = delete;
    Cutter& operator=(const Cutter&) = delete;
    // Stops a worker still running and gives back what Open built.
    virtual ~Cutter();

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

    // ---- Engine routines ----
    void ReleaseAll();
    // The worker thread's body: RunCut between the decider's RunStarts and
    // RunEnds.
    void RunOnWorker();
    void RunCut();
    bool WritePacket(AVPacket* packet);
    void ReopenCodecs(int stream_index);
    bool ReencodeVideoPacket(AVPacket* packet);
    bool ReencodeAudioPacket(AVPacket* packet);
    // A deleted packet of a re-encoded audio stream: decoded, so that the
    // kept samples at its end reach the output.
    bool LeaveOutAudioPacket(AVPacket* packet);
    // The host's decision for a moment of a re-encoded audio stream.
    SampleDecision DecideSample(double time, int sample_rate);

    // Why the last Open or Save failed; no failure when it succeeded.
    const CutError& LastError() const { return problem; }

    // ---- State (read by tests and the shell) ----
    InputContextPtr input_ctx;
    OutputContextPtr output_ctx;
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
    // Packets of the last run that the muxer refused (written by the
    // worker; reset by Save). A refusal is counted, never silent.
    std::atomic<int> refused_packets{0};
    // The last run's first failure and its warnings (reset by Save). The
    // worker records; Close reports the failure.
    RunStatus run_status;
    // Hands one packet to the muxer, which takes its references; a refusal
    // is counted, a write error fails the run.
    void WriteToMuxer(AVPacket* packet);
    // Records a write error of the output file, if there is one (true).
    bool CheckOutputFile(RunStage stage);
    // How far each kept stretch of the run moves (set up when it starts);
    // the worker's alone.
    StretchShifts stretch_shifts;

private:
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
    // Drains pictures still held by the video codecs whose time lies before
    // the key frame at which copying resumes.
    void FlushVideoBefore(int stream_index, int64_t key_pts);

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
    bool HandlePacket(RunState& state, PacketScheduler& scheduler, AVPacket* packet);
    void HandleVideoCutIn(RunState& state, PacketScheduler& scheduler, AVPacket* packet);
    void RestartVideoCodecs(PacketScheduler& scheduler);
    void PrepareVideoTimelines();
    static void ReplayGroup(StreamMapEntry& entry, const std::deque<PacketPtr>& group, size_t count);
    bool IsCopiedAudio(int stream_index) const;
    bool ReencodesAudio() const;
    void TakeDeletedAudio(RunState& state, AVPacket* packet);
    bool AlignCopiedAudio(RunState& state, AVPacket* packet);
};

// True when `name` (as the file layer reads it, "file:" prefix or not) is a
// FIFO or a socket. Opening a FIFO waits until a peer opens its other end,
// so neither is taken as an input or an output file.
bool IsPipeOrSocket(const char* name);

}  // namespace kerf
