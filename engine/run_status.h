// What failed and why, as values: CutError for a step of Open or Save, and
// RunStatus for one run, its first failure, in words a user can act on, and
// the warnings about what it read past without failing. The worker records;
// the host reads once the run has ended (Close) or at any time (warnings).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "critical_section.h"

namespace kerf {

// The step of Open or Save that failed.
enum class CutStage {
    kNone,
    kCheckingName,       // the file name (empty, too long, another protocol, a pipe)
    kOpeningInput,       // the media library could not open the input
    kReadingStreams,     // the input's streams could not be analysed
    kFindingStreams,     // no audio or video stream
    kChoosingContainer,  // no muxer for the input's format
    kPreparingStream,    // a stream cannot be cut (its codec, an encoder missing)
    kOpeningOutput,      // the output file could not be opened
    kWritingHeader,      // the output's header could not be written
    kStartingWorker,     // the worker thread could not be started
    kOutOfMemory,
};

// Why a step of Open or Save failed: the step, the media library's error
// code (an AVERROR, 0 when there is none) and a detail in words ("it is the
// input file", "H.264 video cannot be cut at non-key frames yet").
struct CutError {
    CutStage stage = CutStage::kNone;
    int averror = 0;
    std::string detail;

    bool Failed() const { return stage != CutStage::kNone; }
    // The reason as the end of a sentence, e.g. "its streams cannot be
    // read: Invalid data found when processing input".
    std::string Reason() const;
};

// What the run was doing when it failed.
enum class RunStage {
    kReadingInput,     // a read error that is not damage (the input shrank, EIO)
    kWritingOutput,    // writing packets: the file layer reported an error
    kFinishingOutput,  // writing the trailer (a mov file's index, say)
    kClosingOutput,    // closing the output file
    kOutOfMemory,
    kMuxerRefused,     // the muxer refused packets: they are missing
};

class RunStatus {
public:
    // Keeps the first failure of the run: the stage, the media library's
    // error code (an AVERROR, 0 when there is none to tell) and a detail
    // such as "after 20.9 MB" or "near 25.3 s". Later failures are not
    // kept; every refusal by the muxer is counted.
    void Fail(RunStage stage, int averror, const std::string& detail = {});
    // One sentence, without a full stop, for the host to print after the
    // run (e.g. "the input had unreadable data near 25.3 s"); repeats of a
    // sentence are kept once.
    void Warn(const std::string& message);

    // True once a failure other than a refused packet is recorded: the run
    // stops then. Lock-free, for the worker's per-packet loop.
    bool StopsTheRun() const { return stopped_.load(std::memory_order_relaxed); }
    bool Failed() const;
    // The failure as one sentence, e.g. "writing the output failed after
    // 20.9 MB: No space left on device"; empty when the run did not fail.
    std::string Sentence() const;
    std::vector<std::string> Warnings() const;
    // A new run: no failure, no warnings.
    void Reset();

private:
    mutable CriticalSection lock_;
    std::atomic<bool> stopped_{false};
    bool failed_ = false;
    RunStage stage_ = RunStage::kWritingOutput;
    int averror_ = 0;
    std::string detail_;
    int64_t refused_ = 0;
    std::vector<std::string> warnings_;
};

// The media library's words for an error code ("No space left on device").
std::string AvErrorText(int averror);

// A count of bytes in words: "at its start", "after 412 kB", "after 20.9 MB".
std::string AfterBytes(int64_t bytes);

}  // namespace kerf
