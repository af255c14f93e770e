// Second decoders to judge outputs with, independent of FFmpeg's: libmpeg2
// (GStreamer's mpeg2dec element) for MPEG-1/2, OpenH264 for H.264 and
// libde265 for HEVC. Set-top boxes and players decode with their own
// decoders, which accept less than ffmpeg's does.
#pragma once

#include <string>

namespace kerf::test {

struct SecondDecoding {
    long pictures = 0;     // whole pictures the decoder gave
    int exit_status = 0;   // of the decoder's program (134 when an assertion aborts it)
    std::string messages;  // what it printed: errors, criticals, assertions
    bool Failed() const { return exit_status != 0 || !messages.empty(); }
};

// Decodes the first MPEG-1/2 video stream of `path` (transport or program
// stream, Matroska or AVI; of a transport stream's first programme) with
// libmpeg2, and counts the pictures by the bytes of raw I420 it gives.
SecondDecoding DecodeWithLibmpeg2(const std::string& path);

// Decodes the first video stream of `path` (any container ffmpeg reads),
// copied by ffmpeg to an Annex B elementary stream, with OpenH264 (H.264;
// its decoder takes no field or MBAFF pictures) or libde265's dec265
// (HEVC). Any decoding state but success fails an OpenH264 run; dec265
// also warns about a stream x265 wrote unchanged ("non-existing reference
// picture accessed" at open-GOP leading pictures), so only its status and
// lines other than warnings count as a failure there.
SecondDecoding DecodeWithOpenH264(const std::string& path);
SecondDecoding DecodeWithLibde265(const std::string& path);

}  // namespace kerf::test
