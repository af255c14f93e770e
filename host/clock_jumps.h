// Where a recording's clock jumps without notice, as it does in two
// recordings joined byte for byte: cut times are reckoned on the file's
// clock (from the first picture's time), so times after a jump are not the
// playing time a user counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kerfcut {

struct ClockJump {
    double before;  // the file's clock at the last picture before the jump, seconds
    double after;   // the file's clock at the first picture after it, seconds
    double by;      // the jump itself beyond one frame's step, seconds, a
                    // wrap of the stream's clock taken back (-4900, not +90543)
    int64_t byte;   // where the first packet after it starts in the file; -1 unknown
};

constexpr double kBackSeconds = 1.0;
constexpr double kForwardSeconds = 10.0;
// Files up to this size are read whole, larger ones sampled.
constexpr int64_t kWholeScanBytes = int64_t(1) << 30;

// The jumps of the clock of the stream the component cuts by (the video,
// else the audio), in containers whose clock may jump (transport and
// program streams): a step back of more than kBackSeconds or forward of
// more than kForwardSeconds between packets in decoding order.
// A file up to `whole_scan_bytes` is read once, packet headers only (the
// other streams are discarded and nothing is parsed). A larger one is
// sampled at up to 512 evenly spaced bytes, and only the stretches between
// samples whose clock steps back, or forward far beyond the usual pace,
// are read whole: there a forward jump shorter than a few stretches' time
// goes unseen.
std::vector<ClockJump> FindClockJumps(const std::string& path,
                                      int64_t whole_scan_bytes = kWholeScanBytes);

// A warning for each jump of `path`'s clock, in words.
std::vector<std::string> ClockJumpWarnings(const std::string& path);

}  // namespace kerfcut
