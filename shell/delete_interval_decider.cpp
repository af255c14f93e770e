#include "delete_interval_decider.h"

#include <cstring>
#include <new>

namespace kerf {
namespace {

// The host's interval records: the first byte and the count of a usable
// array of 16-byte records, or null when the VARIANT holds none.
const unsigned char* IntervalRecords(VARIANT& intervals, ULONG& count, ULONG& stride) {
    count = 0;
    if (!(V_VT(&intervals) & VT_ARRAY) || (V_VT(&intervals) & VT_BYREF)) return nullptr;
    const SAFEARRAY* array = V_ARRAY(&intervals);
    if (!array || array->cDims < 1 || !array->pvData ||
        array->cbElements < sizeof(IntervalRecord))
        return nullptr;
    count = array->rgsabound[0].cElements;
    stride = array->cbElements;
    return reinterpret_cast<const unsigned char*>(array->pvData);
}

IntervalRecord RecordAt(const unsigned char* records, ULONG stride, ULONG index) {
    IntervalRecord record;
    std::memcpy(&record, records + size_t(index) * stride, sizeof record);
    return record;
}

// The end of the host's last interval record, or a negative value when the
// VARIANT holds no usable array of 16-byte records.
double EndOfLastInterval(VARIANT& intervals) {
    ULONG count = 0, stride = 0;
    const unsigned char* records = IntervalRecords(intervals, count, stride);
    if (!records || count == 0) return -1.0;
    const IntervalRecord last = RecordAt(records, stride, count - 1);
    return last.start + last.length;
}

// The records as kept intervals; none when they cannot be held.
std::vector<KeptInterval> ReadKeptIntervals(VARIANT& intervals) {
    std::vector<KeptInterval> kept;
    ULONG count = 0, stride = 0;
    const unsigned char* records = IntervalRecords(intervals, count, stride);
    try {
        for (ULONG i = 0; records && i < count; ++i) {
            const IntervalRecord record = RecordAt(records, stride, i);
            kept.push_back({record.start, record.start + record.length});
        }
    } catch (const std::bad_alloc&) {
        kept.clear();
    }
    return kept;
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

// The host is asked once a run: the end for the progress, the records as
// the hint for seeking.
double DeleteIntervalDecider::EndOfKeptIntervals() {
    VARIANT intervals;
    VariantInit(&intervals);
    host_->GetIntervals(&intervals);
    const double end = EndOfLastInterval(intervals);
    kept_ = ReadKeptIntervals(intervals);
    fetched_ = true;
    VariantClear(&intervals);
    return end;
}

std::vector<KeptInterval> DeleteIntervalDecider::KeptIntervals() {
    if (!fetched_) EndOfKeptIntervals();
    return kept_;
}

}  // namespace kerf
