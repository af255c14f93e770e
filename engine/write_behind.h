// The output file, written by a thread of its own. The muxer's buffer is
// handed over in blocks, and the system's write calls, with the page-cache
// work behind them (most of what a copy costs), run beside the reading and
// muxing of what follows. A write error comes back on the next block, on a
// seek, at a flush or at the close: none is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kerf {

// Opens `name` for writing as avio_open2 does, with `options`; an AVERROR
// when it cannot.
int OpenWriteBehind(AVIOContext** pb, const std::string& name, AVDictionary** options);

// Writes what is buffered and waits until it is in the file; a failed
// write is then on pb->error. Other contexts are flushed with avio_flush.
void FlushOutputFile(AVIOContext* pb);

// Flushes, closes the file and frees *pb (null afterwards); the first
// error of any write or of the close, 0 when there was none. Contexts not
// opened by OpenWriteBehind are closed with avio_closep.
int CloseOutputFile(AVIOContext** pb);

// A muxer that owns its file, closed by CloseOutputFile.
struct OutputFileDeleter {
    void operator()(AVFormatContext* ctx) const;
};
using OutputFilePtr = std::unique_ptr<AVFormatContext, OutputFileDeleter>;

// The bytes that reached the file: up to a failed write, those before it.
int64_t BytesInFile(const AVIOContext* pb);

}  // namespace kerf
