#include "delete_interval_decider.h"

#include <cstring>

namespace kerf {
namespace {

// The end of the host's last interval record, or a negative value when the
// VARIANT holds no usable array of 16-byte records.
double EndOfLastInterval(VARIANT& intervals) {
    if (!(V_VT(&intervals) & VT_ARRAY) || (V_VT(&intervals) & VT_BYREF)) return -1.0;
    const SAFEARRAY* array = V_ARRAY(&intervals);
    if (!array || array->cDims < 1 || !array->pvData ||
        array->cbElements < sizeof(IntervalRecord))
        return -1.0;
    const ULONG count = array->rgsabound[0].cElements;
    if (count == 0) return -1.0;
    const auto* last = reinterpret_cast<const unsigned char*>(array->pvData) +
                       size_t(count - 1) * array->cbElements;
    IntervalRecord record;
    std::memcpy(&record, last, sizeof record);
    return record.start + record.length;
}

}  // namespace

// MapTime's results: one keeps, one finishes the stream, anything else deletes.
TimeDecision DeleteIntervalDecider::Decide(double time, double& new_time) {
    const HRESULT decision = host_->MapTime(time, &new_time);
    if (decision == KERF_MAPTIME_KEEP) return TimeDecision::kKeep;
    if (decision == KERF_MAPTIME_STREAM_FINISHED) return TimeDecision::kStreamFinished;
    return TimeDecision::kDelete;
}

void DeleteIntervalDecider::RunStarts() { CoInitialize(nullptr); }

void DeleteIntervalDecider::RunEnds() { CoUninitialize(); }

double DeleteIntervalDecider::EndOfKeptIntervals() {
    VARIANT intervals;
    VariantInit(&intervals);
    host_->GetIntervals(&intervals);
    const double end = EndOfLastInterval(intervals);
    VariantClear(&intervals);
    return end;
}

}  // namespace kerf
