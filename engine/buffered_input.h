// The input file read through a large buffer: the file layer's own buffer
// makes one read a 32 KiB block, which costs a system call and a copy out
// of the page cache each; a block of 1 MiB goes straight into the
// demuxer's buffer.
#pragma once

#include <memory>

extern "C" {
#include <libavformat/avio.h>
}

namespace kerf {

constexpr int kInputBufferBytes = 1 << 20;

// Opens `name` (a local file name as the file layer reads it; no other
// protocol is reached) for reading through a buffer of kInputBufferBytes.
// The context goes to avformat_open_input in AVFormatContext::pb (which
// marks it AVFMT_FLAG_CUSTOM_IO); null, with the file layer's error in
// *error, when the file cannot be opened.
AVIOContext* OpenBufferedInput(const char* name, int* error);

// True for a context OpenBufferedInput made.
bool IsBufferedInput(const AVIOContext* pb);

// Closes a context OpenBufferedInput made, with its file; null is ignored.
void CloseBufferedInput(AVIOContext* pb);

// The owner of a buffered input; it must outlive the input context read
// through it.
struct BufferedInputDeleter {
    void operator()(AVIOContext* pb) const { CloseBufferedInput(pb); }
};
using BufferedInputPtr = std::unique_ptr<AVIOContext, BufferedInputDeleter>;

}  // namespace kerf
