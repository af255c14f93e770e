// A second MPEG-1/2 decoder to judge outputs with: libmpeg2, as GStreamer's
// mpeg2dec element runs it. Set-top boxes and players decode with their own
// decoders, which accept less than ffmpeg's does.
#pragma once

#include <string>

namespace kerf::test {

struct SecondDecoding {
    long pictures = 0;     // whole pictures the decoder gave
    int exit_status = 0;   // of gst-launch-1.0 (134 when an assertion aborts it)
    std::string messages;  // what it printed: errors, criticals, assertions
    bool Failed() const { return exit_status != 0 || !messages.empty(); }
};

// Decodes the first MPEG-1/2 video stream of `path` (transport or program
// stream, Matroska or AVI; of a transport stream's first programme) with
// libmpeg2, and counts the pictures by the bytes of raw I420 it gives.
SecondDecoding DecodeWithLibmpeg2(const std::string& path);

}  // namespace kerf::test
