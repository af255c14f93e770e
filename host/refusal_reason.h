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

// Why `output` cannot be written as the output of a cut of `input`, as one
// sentence without a full stop ("it is a directory", "it is the input
// file", "it is a pipe, not a file: ..."); empty when nothing speaks
// against it. Names are read as the media library reads them ("file:a.ts"
// is a.ts; "pipe:1" is no local file).
std::string OutputRefusalReason(const std::string& input, const std::string& output);

// True when `output` names an existing file other than a regular one (a
// device such as /dev/null): it is written in place, and its name says
// nothing about the container.
bool IsExistingSpecialFile(const std::string& output);

}  // namespace kerfcut
