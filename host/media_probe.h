// What kerfcut reads from media files itself, with the media library: the
// video's frame grid, a file's length, and whether an output name's
// extension fits the container that will be written.
#pragma once

#include <string>

#include "av_handles.h"
#include "cut_list.h"

namespace kerfcut {

// Opens `path` as a local file (no other protocol) and analyses its
// streams; null when it cannot.
kerf::InputContextPtr OpenMedia(const std::string& path);

// The frame grid of the video stream the component cuts at (the last
// one that is not cover art), on MapTime's time line; no grid without video. With
// AVMEDIA_TYPE_AUDIO: the grid of the last audio stream's frames, when its
// frames have one size.
FrameGrid ReadFrameGrid(const std::string& path, AVMediaType type = AVMEDIA_TYPE_VIDEO);

// The length of a media file in seconds; negative when it cannot be read.
double MediaSeconds(const std::string& path);

// Empty when the extension of `output` names a container of the family the
// input's format `input_format` (a demuxer name such as "mpegts") is
// written in; otherwise a warning that names the container written.
std::string ContainerMismatch(const std::string& input_format, const std::string& output);

}  // namespace kerfcut
