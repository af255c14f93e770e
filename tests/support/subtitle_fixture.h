// A bitmap subtitle fixture. The ffmpeg command encodes bitmap subtitles
// only from bitmap subtitles and has no source of them, so the pictures are
// drawn and encoded here with libavcodec's DVB subtitle encoder.
#pragma once

#include <string>

namespace kerf::test {

// Makes (once per build tree) TempDir()/name, a Matroska file holding one
// DVB subtitle stream for a 320x240 picture: one caption at every whole
// second from 0 to seconds - 1, shown for half a second. Returns its path,
// or "" (and fails the calling test) when it cannot be made.
std::string DvbSubtitleFixture(const std::string& name, int seconds);

}  // namespace kerf::test
