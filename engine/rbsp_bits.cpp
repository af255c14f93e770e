/*
 * Turns the bytes of a NAL unit into a plain payload and back, and reads and writes bit fields in
 * between. Rbsp's output is what a BitReader walks; a BitWriter gathers fields bit by bit, and
 * EscapeRbsp makes its bytes a unit again. Both classes count bits from the top of each byte, so a
 * position is a byte index times 8 plus an offset.
 */
#include "rbsp_bits.h"

#include "nal_units.h"

namespace kerf {

std::vector<uint8_t> Rbsp(const NalUnit& unit) {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(unit.size);
    int zeros = 0;
    for (size_t i = 0; i < unit.size; ++i) {
        if (zeros >= 2 && unit.data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = unit.data[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(unit.data[i]);
    }
    return rbsp;
}

std::vector<uint8_t> EscapeRbsp(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> unit;
    unit.reserve(rbsp.size() + rbsp.size() / 64 + 1);
    int zeros = 0;
    for (const uint8_t byte : rbsp) {
        // The run restarts after an inserted 3: four zero bytes become 00 00 03 00 00 03, the last
        // 3 coming from the check after the loop.
        if (zeros >= 2 && byte <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        unit.push_back(byte);
    }
    if (zeros > 0 && !unit.empty()) unit.push_back(3);  // a unit ends in no zero byte
    return unit;
}

int BitReader::Bit() {
    if (bit >= size * 8) {
        // One past the end, so that Failed stays false once the last bit is read and turns true
        // when another is asked for.
        bit = size * 8 + 1;
        return -1;
    }
    const int value = (data[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return value;
}

int64_t BitReader::Bits(int count) {
    int64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int b = Bit();
        if (b < 0) return -1;
        value = value << 1 | b;
    }
    return value;
}

int64_t BitReader::Ue() {
    int zeros = 0;
    for (int b = Bit(); b == 0; b = Bit())
        if (++zeros > 31) return -1;
    if (Failed()) return -1;
    const int64_t rest = Bits(zeros);
    // The bits 00101 give two zeros and a rest of 1: (4 | 1) - 1 = 4.
    return rest < 0 ? -1 : (int64_t(1) << zeros | rest) - 1;
}

int64_t BitReader::Se() {
    const int64_t code = Ue();
    if (code < 0) return 0;
    // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
    return code % 2 ? (code + 1) / 2 : -(code / 2);
}

void BitWriter::Bit(int value) {
    if (used == 0) bytes.push_back(0);
    if (value) bytes.back() |= uint8_t(0x80 >> used);
    used = (used + 1) % 8;
}

void BitWriter::Bits(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit(int(value >> i) & 1);
}

void BitWriter::Ue(uint64_t value) {
    const uint64_t code = value + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    Bits(0, length);
    Bits(code, length + 1);
}

void BitWriter::Se(int64_t value) { Ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value)); }

void BitWriter::CopyBits(const uint8_t* data, size_t from, size_t to) {
    while (from < to && from % 8 != 0) {
        Bit((data[from / 8] >> (7 - from % 8)) & 1);
        ++from;
    }
    if (used == 0) {
        bytes.insert(bytes.end(), data + from / 8, data + to / 8);
    } else {
        // Whole source bytes straddle two written bytes.
        for (size_t at = from / 8; at < to / 8; ++at) {
            // With used at 3, the byte's upper five bits go here and its lower three open the next
            // byte; used stays 3, as eight bits were added.
            bytes.back() |= uint8_t(data[at] >> used);
            bytes.push_back(uint8_t(data[at] << (8 - used)));
        }
    }
    // For bits 3 to 21, the first loop took 3 to 7, byte 1 went whole, and 16 to 20 are left.
    for (size_t b = to / 8 * 8 > from ? to / 8 * 8 : from; b < to; ++b) Bit((data[b / 8] >> (7 - b % 8)) & 1);
}

}  // namespace kerf
