/*
 * Drives a cutter object through a complete run and works out which source pictures should survive
 * it. CutFile only wraps its interval list in a provider factory; CutFileWith does the run,
 * calling the factory once Open has succeeded and the duration can be asked for. Close and Release
 * follow on failure too.
 */
#include "cut_driver.h"

#include <chrono>
#include <thread>

#include "cutter_com.h"
#include "interval_provider.h"

namespace kerf::test {

HRESULT CutFileWith(const std::string& input, const std::string& output,
                    const std::function<IDeleteInterval*(double duration)>& make_provider,
                    std::vector<LONG>* progress_seen, LONG* refused_packets) {
    auto* cutter = new CKerfmark;
    cutter->AddRef();
    BSTR in = BstrFromNarrow(input.c_str());
    BSTR out = BstrFromNarrow(output.c_str());
    HRESULT hr = cutter->Open(in);
    if (hr == S_OK) {
        double duration = 0;
        cutter->get_Duration(&duration);
        IDeleteInterval* provider = make_provider(duration);
        cutter->SetDeleteIntervalInterface(provider);
        // Drops the creation reference; from here the provider lives on references taken by
        // others.
        provider->Release();
        hr = cutter->Save(out);
    }
    if (hr == S_OK) {
        // A negative Progress value ends the polling, and it is recorded too.
        for (LONG p = 0; p >= 0;) {
            cutter->get_Progress(&p);
            if (progress_seen) progress_seen->push_back(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    cutter->Close();
    // Read before Release, which may destroy the cutter holding the count.
    if (refused_packets) *refused_packets = cutter->engine.RefusedPackets();
    cutter->Release();
    SysFreeString(in);
    SysFreeString(out);
    return hr;
}

HRESULT CutFile(const std::string& input, const std::string& output,
                const std::vector<kerfcut::Interval>& deleted, std::vector<LONG>* progress_seen,
                LONG* refused_packets) {
    return CutFileWith(
        input, output,
        [&](double duration) {
            return new kerfcut::IntervalProvider(kerfcut::CutList::FromDeleted(deleted), duration);
        },
        progress_seen, refused_packets);
}

std::vector<size_t> KeptPictures(size_t count, const std::vector<kerfcut::Interval>& deleted,
                                 int frame_rate) {
    std::vector<size_t> kept;
    for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / frame_rate;
        bool gone = false;
        // Intervals are half-open: at 25 pictures a second, 1.0 to 2.0 removes pictures 25 to 49
        // and keeps 50.
        for (const kerfcut::Interval& d : deleted) gone |= t >= d.start && t < d.end;
        if (!gone) kept.push_back(i);
    }
    return kept;
}

}  // namespace kerf::test
