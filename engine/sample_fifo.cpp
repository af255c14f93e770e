// A circular byte buffer. Reads and writes wrap around the end of the
// storage in at most two pieces. A full buffer would look empty, so callers
// keep the content below the capacity.
#include "sample_fifo.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace kerf {

int32_t SampleFifo::Init(int32_t capacity) {
    Free();
    buffer = capacity > 0 ? static_cast<uint8_t*>(av_malloc(size_t(capacity))) : nullptr;
    if (!buffer) return -1;
    read_pos = write_pos = buffer;
    end = buffer + capacity;
    return 0;
}

int32_t SampleFifo::Size() const {
    int32_t size = int32_t(write_pos - read_pos);
    if (size < 0) size += Capacity();
    return size;
}

void SampleFifo::Drain(int32_t count) {
    int32_t offset = int32_t(read_pos - buffer) + count;
    if (offset >= Capacity()) offset -= Capacity();
    read_pos = buffer + offset;
}

int32_t SampleFifo::Read(uint8_t* dest, int32_t count) {
    if (Size() < count) return -1;
    while (count > 0) {
        const int32_t piece = std::min(int32_t(end - read_pos), count);
        std::memcpy(dest, read_pos, size_t(piece));
        dest += piece;
        Drain(piece);
        count -= piece;
    }
    return 0;
}

void SampleFifo::Write(const uint8_t* src, int32_t count) {
    while (count > 0) {
        const int32_t piece = std::min(int32_t(end - write_pos), count);
        std::memcpy(write_pos, src, size_t(piece));
        write_pos += piece;
        if (write_pos >= end) write_pos = buffer;
        src += piece;
        count -= piece;
    }
}

void SampleFifo::Free() {
    av_free(buffer);
    buffer = read_pos = write_pos = end = nullptr;
}

}  // namespace kerf
