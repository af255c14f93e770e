// A circular byte buffer of decoded audio: 16-bit interleaved samples wait
// here until a whole encoder frame is available.
#pragma once

#include <cstdint>

namespace kerf {

class SampleFifo {
public:
    SampleFifo() = default;
    SampleFifo(const SampleFifo&) = delete;
    SampleFifo& operator=(const SampleFifo&) = delete;
    ~SampleFifo() { Free(); }

    // 0 on success, empty; -1 when the storage cannot be allocated (then
    // none). Storage held before is freed first.
    int32_t Init(int32_t capacity);
    int32_t Size() const;
    // 0 when count bytes were copied out and removed; -1 (nothing done)
    // when fewer are held.
    int32_t Read(uint8_t* dest, int32_t count);
    // Appends count bytes; the caller keeps the content below capacity.
    void Write(const uint8_t* src, int32_t count);
    void Drain(int32_t count);
    void Free();

    bool HasBuffer() const { return buffer != nullptr; }
    int32_t Capacity() const { return int32_t(end - buffer); }
    // Positions from the start of the storage.
    int32_t ReadOffset() const { return int32_t(read_pos - buffer); }
    int32_t WriteOffset() const { return int32_t(write_pos - buffer); }

private:
    uint8_t* buffer = nullptr;
    uint8_t* read_pos = nullptr;
    uint8_t* write_pos = nullptr;
    uint8_t* end = nullptr;
};

}  // namespace kerf
