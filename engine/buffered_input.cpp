// The input file read in blocks of up to 1 MiB (see buffered_input.h).
#include "buffered_input.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace kerf {

namespace {

// After a seek the reads start small and double up to the buffer's size:
// the demuxer's search for a time, and the timestamps sampled across a
// skipped stretch, read a few KiB at many places.
constexpr int kFirstReadBytes = 32 << 10;

struct BufferedFile {
    AVIOContext* file = nullptr;
    int next_read = kFirstReadBytes;
};

// The file layer's context is the opaque's. A read as large as the buffer
// goes to the file directly, past the file layer's own small buffer.
int ReadFile(void* opaque, uint8_t* buffer, int size) {
    auto* input = static_cast<BufferedFile*>(opaque);
    const int wanted = std::min(size, input->next_read);
    input->next_read = std::min(kInputBufferBytes, input->next_read * 2);
    const int read = avio_read(input->file, buffer, wanted);
    return read == 0 ? AVERROR_EOF : read;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<BufferedFile*>(opaque);
    if (whence & AVSEEK_SIZE) return avio_size(input->file);
    input->next_read = kFirstReadBytes;
    return avio_seek(input->file, offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

AVIOContext* OpenBufferedInput(const char* name, int* error) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    auto* input = new (std::nothrow) BufferedFile;
    *error = input ? avio_open2(&input->file, name, AVIO_FLAG_READ, nullptr, &options)
                   : AVERROR(ENOMEM);
    av_dict_free(&options);
    auto* buffer = *error < 0 ? nullptr : static_cast<unsigned char*>(av_malloc(kInputBufferBytes));
    AVIOContext* buffered =
        buffer ? avio_alloc_context(buffer, kInputBufferBytes, 0, input, ReadFile, nullptr, SeekFile)
               : nullptr;
    if (!buffered) {
        av_free(buffer);
        if (input) avio_closep(&input->file);
        delete input;
        if (*error >= 0) *error = AVERROR(ENOMEM);
        return nullptr;
    }
    buffered->seekable = input->file->seekable;
    return buffered;
}

bool IsBufferedInput(const AVIOContext* pb) { return pb && pb->read_packet == ReadFile; }

void CloseBufferedInput(AVIOContext* pb) {
    if (!IsBufferedInput(pb)) return;
    auto* input = static_cast<BufferedFile*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    avio_closep(&input->file);
    delete input;
}

}  // namespace kerf
