// Fuzz target: the whole life of one cut on arbitrary file content. The
// bytes become the input file; Open, then (when it succeeds) a host that
// deletes one fixed interval, Save, a full run polled to its end, Close.
#include <sched.h>

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

#include "cutter_com.h"
#include "fuzz_support.h"
#include "interval_provider.h"

namespace {

using kerf::fuzz::ScratchPath;

// Deletes [0.2 s, 0.5 s): a cut-in after it lands on video that is not a
// key frame in most seeds, so the reopen, replay and re-encoding run too.
kerfcut::IntervalProvider* MakeHost(double duration) {
    return new kerfcut::IntervalProvider(kerfcut::CutList::FromDeleted({{0.2, 0.5}}), duration);
}

void CutOnce(const std::string& input, const std::string& output) {
    auto* cutter = new kerf::CKerfmark;
    cutter->AddRef();
    BSTR in = kerf::fuzz::WideName(input);
    BSTR out = kerf::fuzz::WideName(output);
    if (cutter->Open(in) == S_OK) {
        double duration = 0.0;
        cutter->get_Duration(&duration);
        kerfcut::IntervalProvider* host = MakeHost(duration);
        cutter->SetDeleteIntervalInterface(host);
        host->Release();
        if (cutter->Save(out) == S_OK) {
            for (LONG progress = 0; progress != -1; cutter->get_Progress(&progress)) sched_yield();
        }
    }
    cutter->Close();
    cutter->Release();
    SysFreeString(in);
    SysFreeString(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = ScratchPath("input");
    static const std::string output = ScratchPath("output");
    if (!kerf::fuzz::WriteWholeFile(input, data, size)) return 0;
    CutOnce(input, output);
    std::remove(output.c_str());
    return 0;
}
