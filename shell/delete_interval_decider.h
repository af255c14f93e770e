// The engine's decider answered by the host's IDeleteInterval.
#pragma once

#include "cut_decider.h"
#include "kerfmark_interfaces.h"

namespace kerf {

class DeleteIntervalDecider : public CutDecider {
public:
    // Borrows `host`: whoever holds the decider holds a reference on it.
    explicit DeleteIntervalDecider(IDeleteInterval* host) : host_(host) {}
    DeleteIntervalDecider(const DeleteIntervalDecider&) = delete;
    DeleteIntervalDecider& operator=(const DeleteIntervalDecider&) = delete;

    TimeDecision Decide(double time, double& new_time) override;
    double EndOfKeptIntervals() override;
    std::vector<KeptInterval> KeptIntervals() override;
    // The host's object is called from the worker thread in a
    // single-threaded apartment of that thread's own.
    void RunStarts() override;
    void RunEnds() override;

    IDeleteInterval* Host() const { return host_; }

private:
    IDeleteInterval* host_;
    // The kept intervals EndOfKeptIntervals read at the start of the run.
    std::vector<KeptInterval> kept_;
    bool fetched_ = false;
};

}  // namespace kerf
