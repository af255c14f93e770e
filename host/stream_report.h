// Describes the streams of a media file and what a cut does to each.
#pragma once

#include <string>

namespace kerfcut {

// One line per stream: index, type, codec, and its treatment (copied,
// re-encoded at cut-ins, converted to MP3, left out where the output
// container cannot carry it).
std::string DescribeStreams(const std::string& path);

}  // namespace kerfcut
