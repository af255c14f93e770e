/*
 * Turns recorded failures into English. For a step of Open or Save, CutError::Reason picks words
 * by stage. For a run, Fail and Warn record under the lock, Sentence and Warnings read under the
 * same lock, and Reset clears the record for the next run. The wording helpers take no lock and
 * work only on the values passed to them.
 */
#include "run_status.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/error.h>
}

namespace kerf {
namespace {

const char* StagePhrase(RunStage stage) {
    switch (stage) {
        case RunStage::kReadingInput: return "reading the input failed";
        case RunStage::kWritingOutput: return "writing the output failed";
        case RunStage::kFinishingOutput: return "finishing the output (its trailer or index) failed";
        case RunStage::kClosingOutput: return "closing the output failed";
        case RunStage::kOutOfMemory: return "the cut ran out of memory";
        case RunStage::kMuxerRefused: break;
    }
    // Reached for kMuxerRefused, which Sentence words through Refusals instead, as that needs the
    // count.
    return "the container refused packets";
}

std::string Refusals(int64_t count) {
    return "the container refused " + std::to_string(count) +
           (count == 1 ? " packet, which is" : " packets, which are") + " missing from the output";
}

// Why the media library could not open or read a file, in words.
std::string OpenProblem(int averror) {
    if (averror == AVERROR_INVALIDDATA) return "its format is not recognised";
    return AvErrorText(averror);
}

}  // namespace

std::string CutError::Reason() const {
    switch (stage) {
        case CutStage::kNone: return "";
        case CutStage::kOpeningInput:
            // A detail set by the caller wins over the error code's words.
            return detail.empty() ? OpenProblem(averror) : detail;
        case CutStage::kReadingStreams: return "its streams cannot be read: " + OpenProblem(averror);
        case CutStage::kOpeningOutput: return AvErrorText(averror);
        case CutStage::kWritingHeader: return "its header could not be written: " + AvErrorText(averror);
        case CutStage::kStartingWorker: return "the worker thread could not be started";
        case CutStage::kOutOfMemory: return "there was not enough memory";
        case CutStage::kCheckingName:
        case CutStage::kFindingStreams:
        case CutStage::kChoosingContainer:
        case CutStage::kPreparingStream:
            break;
    }
    // These four stages have no error code put into words, so their detail is the whole reason.
    return detail;
}

void RunStatus::Fail(RunStage stage, int averror, const std::string& detail) {
    Held hold(lock_);
    if (stage == RunStage::kMuxerRefused) {
        ++refused_;
    } else {
        // Set before the early return below, so a write error that follows a refused packet still
        // stops the run, though the refusal stays the recorded failure.
        stopped_.store(true, std::memory_order_relaxed);
    }
    if (failed_) return;
    failed_ = true;
    stage_ = stage;
    averror_ = averror;
    detail_ = detail;
}

void RunStatus::Warn(const std::string& message) {
    Held hold(lock_);
    if (std::find(warnings_.begin(), warnings_.end(), message) == warnings_.end())
        warnings_.push_back(message);
}

bool RunStatus::Failed() const {
    Held hold(lock_);
    return failed_;
}

std::string RunStatus::Sentence() const {
    Held hold(lock_);
    if (!failed_) return "";
    std::string sentence;
    if (stage_ == RunStage::kMuxerRefused) {
        sentence = Refusals(refused_);
    } else {
        sentence = StagePhrase(stage_);
        if (!detail_.empty()) sentence += " " + detail_;
    }
    // AVERROR codes are negative; 0 means there is no code to put into words.
    if (averror_ < 0) sentence += ": " + AvErrorText(averror_);
    // Refusals counted besides another first failure are appended, so the missing packets are
    // still reported.
    if (stage_ != RunStage::kMuxerRefused && refused_ > 0) sentence += "; " + Refusals(refused_);
    return sentence;
}

std::vector<std::string> RunStatus::Warnings() const {
    Held hold(lock_);
    return warnings_;
}

// stage_ can keep its old value: it is read only while failed_ is true, and Fail sets both
// together.
void RunStatus::Reset() {
    Held hold(lock_);
    stopped_.store(false, std::memory_order_relaxed);
    failed_ = false;
    averror_ = 0;
    detail_.clear();
    refused_ = 0;
    warnings_.clear();
}

std::string AvErrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

std::string AfterBytes(int64_t bytes) {
    char text[48];
    if (bytes <= 0) return "at its start";
    // Kilobytes are rounded up, so 1 byte gives "after 1 kB", not 0; 999999 gives 1000 kB, and
    // 1000000 gives "after 1.0 MB".
    if (bytes < 1000000)
        std::snprintf(text, sizeof text, "after %lld kB", static_cast<long long>((bytes + 999) / 1000));
    else
        std::snprintf(text, sizeof text, "after %.1f MB", double(bytes) / 1e6);
    return text;
}

}  // namespace kerf
