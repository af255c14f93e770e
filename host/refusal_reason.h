// Why the component refuses a media file. Open reports every failure with
// one code; kerfcut looks at the input with FFmpeg itself to name the
// actual reason.
#pragma once

#include <string>

namespace kerfcut {

// The first reason, in the order Open meets them, why the component cannot
// cut the media file at `path`, as one sentence without a full stop (e.g.
// "H.264 video cannot be cut at non-key frames yet"); empty when none is
// found, for instance when the file cannot be opened at all.
std::string RefusalReason(const std::string& path);

}  // namespace kerfcut
