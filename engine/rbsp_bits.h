// The payload of an H.264 or HEVC NAL unit as bits: emulation prevention
// bytes taken out and put back, and the bit and Exp-Golomb fields its
// headers are made of, read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kerf {

struct NalUnit;

// The unit's payload with its emulation prevention bytes taken out.
std::vector<uint8_t> Rbsp(const NalUnit& unit);

// An RBSP as unit bytes: an emulation prevention byte wherever two zero
// bytes would be followed by a byte of 3 or less, or would end the unit.
std::vector<uint8_t> EscapeRbsp(const std::vector<uint8_t>& rbsp);

// Reads bits and Exp-Golomb numbers from an RBSP. Reading past the end
// yields -1 (Bit, Ue) or 0 (Se) and makes Failed true.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size, size_t first_bit = 0)
        : data(data), size(size), bit(first_bit) {}
    int Bit();
    int64_t Bits(int count);
    int64_t Ue();
    int64_t Se();
    bool Failed() const { return bit > size * 8; }
    size_t Position() const { return bit; }

private:
    const uint8_t* data;
    size_t size;
    size_t bit;
};

// Writes bits and Exp-Golomb numbers into an RBSP.
class BitWriter {
public:
    void Bit(int value);
    void Bits(uint64_t value, int count);
    void Ue(uint64_t value);
    void Se(int64_t value);
    // The bits [from, to) of `data`, as they stand.
    void CopyBits(const uint8_t* data, size_t from, size_t to);
    bool Aligned() const { return used == 0; }
    std::vector<uint8_t>& Bytes() { return bytes; }

private:
    std::vector<uint8_t> bytes;
    int used = 0;  // bits of the last byte written
};

}  // namespace kerf
