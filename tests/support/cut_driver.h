// Runs a whole cut through a cutter object, as a host does: Open, the host's
// decision object for a list of deleted intervals, Save, polling Progress
// until the run ends, Close.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cut_list.h"
#include "kerf_platform.h"
#include "kerfmarker.h"

namespace kerf::test {

// Deletes `deleted` from `input` and writes `output`; returns the first
// failing HRESULT of Open or Save, or S_OK once the run has ended. Every
// Progress value seen is appended to *progress_seen when given; the number
// of packets the muxer refused goes to *refused_packets when given.
HRESULT CutFile(const std::string& input, const std::string& output,
                const std::vector<kerfcut::Interval>& deleted,
                std::vector<LONG>* progress_seen = nullptr, LONG* refused_packets = nullptr);

// The same with the host's decision object given: `make_provider` gets
// the input's duration and returns a new object with one reference, which
// the call gives up.
HRESULT CutFileWith(const std::string& input, const std::string& output,
                    const std::function<IDeleteInterval*(double duration)>& make_provider,
                    std::vector<LONG>* progress_seen = nullptr, LONG* refused_packets = nullptr);

// Indexes of the source pictures (picture i shown at i / frame_rate) that
// lie outside the deleted intervals.
std::vector<size_t> KeptPictures(size_t count, const std::vector<kerfcut::Interval>& deleted,
                                 int frame_rate);

}  // namespace kerf::test
