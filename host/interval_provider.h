// The host's decision object: answers the component's MapTime and
// GetIntervals from a cut list. It is called on the component's worker
// thread and only reads its data.
#pragma once

#include <algorithm>
#include <cmath>

#include "cut_list.h"
#include "kerfmark_interfaces.h"

namespace kerfcut {

class IntervalProvider : public CDeleteIntervalBase {
public:
    IntervalProvider(CutList cuts, double duration) : cuts_(std::move(cuts)), duration_(duration) {}

    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        switch (cuts_.Map(time, *new_time)) {
            case Decision::kKeep: return KERF_MAPTIME_KEEP;
            case Decision::kFinished: return KERF_MAPTIME_STREAM_FINISHED;
            case Decision::kDelete: break;
        }
        return KERF_MAPTIME_DELETE;
    }

    // The kept intervals as (start, length) records; open ends stop at the
    // input's duration.
    HRESULT STDMETHODCALLTYPE GetIntervals(VARIANT* intervals) override {
        const auto& kept = cuts_.Kept();
        SAFEARRAY* array = SafeArrayCreateVector(VT_DECIMAL, 0, ULONG(kept.size()));
        if (!array) return E_OUTOFMEMORY;
        auto* records = static_cast<IntervalRecord*>(array->pvData);
        for (size_t i = 0; i < kept.size(); ++i) {
            const double end = std::isfinite(kept[i].end) ? kept[i].end : duration_;
            records[i] = {kept[i].start, std::max(0.0, end - kept[i].start)};
        }
        V_VT(intervals) = VT_ARRAY | VT_DECIMAL;
        V_ARRAY(intervals) = array;
        return S_OK;
    }

private:
    const CutList cuts_;
    const double duration_;
};

}  // namespace kerfcut
