// What the engine asks the host: for a moment of the input, whether it
// survives and where it goes, and where the kept intervals end. The
// component's shell answers from the host's decision object; a host that
// uses the engine directly implements it itself. Called on the worker
// thread for every packet, so an answer must not wait.
#pragma once

#include <vector>

namespace kerf {

// A kept interval [start, end) in seconds on the decider's line.
struct KeptInterval {
    double start = 0.0;
    double end = 0.0;
};

enum class TimeDecision {
    kKeep,            // kept, at new_time on the output's timeline
    kDelete,          // deleted
    kStreamFinished,  // the moment's stream has nothing more to keep
};

class CutDecider {
public:
    virtual ~CutDecider() = default;
    // The decision for `time`, in seconds on the line of the stream that
    // progress follows (the video, else the audio), its first frame at 0.
    // new_time is set for kKeep only.
    virtual TimeDecision Decide(double time, double& new_time) = 0;
    // The end of the last kept interval in seconds; negative when the host
    // names none.
    virtual double EndOfKeptIntervals() = 0;
    // The kept intervals as the host lists them, in its order; empty when
    // it names none. Only a hint where reading may resume after a long
    // deletion: what survives is still decided by Decide.
    virtual std::vector<KeptInterval> KeptIntervals() { return {}; }
    // Called on the worker thread before its first question and after its
    // last, so that a decider can prepare the thread for its own calls.
    virtual void RunStarts() {}
    virtual void RunEnds() {}
};

}  // namespace kerf
