/*
 * Splits H.264 and HEVC data into NAL units and joins them again, in both layouts: start codes, or
 * big-endian length prefixes. A length size of 0 stands for start codes throughout; it is derived
 * from the extradata and then handed to the split and join functions. Units are views into the
 * caller's buffer, so that buffer must outlive them; joined data and rebuilt avcC records are
 * copies. Parameter sets are listed from either kind of extradata, and further H.264 sets can be
 * merged into an avcC record.
 */
#include "nal_units.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "h264_parameter_sets.h"
#include "rbsp_bits.h"
#include "start_codes.h"

namespace kerf {

namespace {

// A sample description record starts with configurationVersion 1; a
// description in start-code layout starts with zero bytes.
bool IsDescriptionRecord(const uint8_t* extradata, int size, int least_size) {
    // The size test comes before any byte is read and lets callers index the fixed header without
    // checks of their own; a null, negative or short extradata counts as no record.
    return extradata && size >= least_size && extradata[0] == 1;
}

constexpr int kAvcCHeader = 6;    // up to numOfSequenceParameterSets
constexpr int kHvcCHeader = 23;   // up to numOfArrays

// The loop relies on the search giving `size` when no prefix is left. For 00 00 00 01 67 42 00 00
// 00 01 68 the prefixes lie at 1 and 7; the first unit runs from 4 to 7, loses the zero at 6 and
// is 67 42.
std::vector<NalUnit> SplitStartCodes(const uint8_t* data, size_t size) {
    std::vector<NalUnit> units;
    size_t start = FindStartCodePrefix(data, 0, size);
    while (start < size) {
        const size_t begin = start + 3;
        const size_t next = FindStartCodePrefix(data, begin, size);
        size_t end = next;
        // Zero bytes before the next start code (its fourth byte, or
        // trailing padding) belong to no unit.
        while (end > begin && data[end - 1] == 0) --end;
        if (end > begin) units.push_back({data + begin, end - begin});
        start = next;
    }
    return units;
}

std::vector<NalUnit> SplitLengths(const uint8_t* data, size_t size, int length_size) {
    std::vector<NalUnit> units;
    size_t at = 0;
    // Each turn needs a whole length field. A zero length is skipped, and a length beyond the
    // remaining bytes ends the split, keeping the units found so far.
    while (at + size_t(length_size) <= size) {
        size_t length = 0;
        for (int k = 0; k < length_size; ++k) length = (length << 8) | data[at + size_t(k)];
        at += size_t(length_size);
        if (length == 0) continue;
        if (length > size - at) break;
        units.push_back({data + at, length});
        at += length;
    }
    return units;
}

// Reads 16-bit-length-prefixed units: `count` of them from `*at`.
bool ReadListedUnits(const uint8_t* data, size_t size, size_t* at, unsigned count,
                     std::vector<NalUnit>& units) {
    for (unsigned i = 0; i < count; ++i) {
        if (*at + 2 > size) return false;
        const size_t length = size_t(data[*at]) << 8 | data[*at + 1];
        *at += 2;
        // Compared with what remains, not as a sum, so it cannot wrap: *at is at most `size` here.
        // On failure the units already read stay in `units`.
        if (length > size - *at) return false;
        units.push_back({data + *at, length});
        *at += length;
    }
    return true;
}

void AppendListed(std::vector<uint8_t>& out, const NalUnit& unit) {
    out.push_back(uint8_t(unit.size >> 8));
    out.push_back(uint8_t(unit.size));
    out.insert(out.end(), unit.data, unit.data + unit.size);
}

bool SameUnit(const NalUnit& a, const NalUnit& b) {
    return a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0;
}

}  // namespace

int NalLengthSize(StartCodeSyntax syntax, const uint8_t* extradata, int extradata_size) {
    // The low two bits hold the length size less one: FF gives 4, FC gives 1.
    if (syntax == StartCodeSyntax::kH264 && IsDescriptionRecord(extradata, extradata_size, kAvcCHeader))
        return (extradata[4] & 3) + 1;
    if (syntax == StartCodeSyntax::kHevc && IsDescriptionRecord(extradata, extradata_size, kHvcCHeader))
        return (extradata[21] & 3) + 1;
    return 0;
}

std::vector<NalUnit> SplitNalUnits(const uint8_t* data, size_t size, int length_size) {
    if (!data) return {};
    return length_size == 0 ? SplitStartCodes(data, size) : SplitLengths(data, size, length_size);
}

int PacketNalLengthSize(const AVCodecParameters* codec) {
    return NalLengthSize(StartCodesOf(codec->codec_id), codec->extradata, codec->extradata_size);
}

std::vector<NalUnit> PacketNalUnits(const AVPacket* packet, int length_size) {
    return SplitNalUnits(packet->data, packet->size > 0 ? size_t(packet->size) : 0, length_size);
}

std::vector<uint8_t> JoinNalUnits(const std::vector<NalUnit>& units, int length_size) {
    std::vector<uint8_t> out;
    for (const NalUnit& unit : units) {
        if (length_size == 0) {
            out.insert(out.end(), {0, 0, 0, 1});
        } else {
            // Most significant byte first: a size of 300 in two bytes is 01 2C.
            for (int k = length_size - 1; k >= 0; --k) out.push_back(uint8_t(unit.size >> (8 * k)));
        }
        out.insert(out.end(), unit.data, unit.data + unit.size);
    }
    return out;
}

// H.264 keeps the type in the low five bits (67 gives 7), HEVC in the six below the top bit (42
// gives 33). An empty unit, which a listed length of 0 can produce, has no type: -1.
int NalType(StartCodeSyntax syntax, const NalUnit& unit) {
    if (unit.size == 0) return -1;
    return syntax == StartCodeSyntax::kHevc ? (unit.data[0] >> 1) & 0x3F : unit.data[0] & 0x1F;
}

std::vector<NalUnit> SampleDescriptionUnits(StartCodeSyntax syntax, const uint8_t* extradata,
                                            int extradata_size) {
    std::vector<NalUnit> units;
    if (!extradata || extradata_size <= 0) return units;
    const size_t size = size_t(extradata_size);
    if (NalLengthSize(syntax, extradata, extradata_size) == 0) return SplitStartCodes(extradata, size);
    size_t at = 0;
    if (syntax == StartCodeSyntax::kH264) {
        at = 5;
        // The count byte is read and passed before the call starts, so the function begins at byte
        // 6, the first length. A truncated record yields the units before the break.
        if (!ReadListedUnits(extradata, size, &at, extradata[at++] & 0x1F, units)) return units;
        if (at < size) ReadListedUnits(extradata, size, &at, extradata[at++], units);
        return units;
    }
    at = kHvcCHeader - 1;
    const unsigned arrays = extradata[at++];
    // An array opens with a type byte and a 16-bit count. The type byte is skipped, since each
    // unit's own header tells its type.
    for (unsigned a = 0; a < arrays && at + 3 <= size; ++a) {
        const unsigned count = unsigned(extradata[at + 1]) << 8 | extradata[at + 2];
        at += 3;
        if (!ReadListedUnits(extradata, size, &at, count, units)) break;
    }
    return units;
}

int H264SpsId(const NalUnit& sps) {
    // The unit header, profile_idc, the constraint flags and level_idc come
    // before the id.
    if (sps.size < 5) return -1;
    // Those four bytes are the 32 bits skipped; the size check above leaves at least one byte for
    // the id. Ids outside 0 to 31 give -1.
    BitReader reader(sps.data, sps.size, 32);
    const int64_t id = reader.Ue();
    return id >= 0 && id <= 31 ? int(id) : -1;
}

int H264MaxRefFrames(const NalUnit& sps) {
    const std::optional<H264Sps> fields = ReadH264Sps(sps);
    return fields ? fields->max_num_ref_frames : -1;
}

// Returns an empty vector when the record is malformed or the sets no longer fit; `more_sets` is
// in start-code layout and may be null.
std::vector<uint8_t> AvcCWithMoreSets(const uint8_t* avcc, int avcc_size, const uint8_t* more_sets,
                                      int more_sets_size) {
    if (!IsDescriptionRecord(avcc, avcc_size, kAvcCHeader)) return {};
    const size_t size = size_t(avcc_size);
    std::vector<NalUnit> sps, pps;
    size_t at = 5;
    if (!ReadListedUnits(avcc, size, &at, avcc[at++] & 0x1F, sps)) return {};
    if (at >= size || !ReadListedUnits(avcc, size, &at, avcc[at++], pps)) return {};
    const size_t tail = at;  // the high profiles' chroma and bit depth fields
    for (const NalUnit& unit :
         SplitStartCodes(more_sets, more_sets ? size_t(std::max(more_sets_size, 0)) : 0)) {
        std::vector<NalUnit>* list = nullptr;
        if (NalType(StartCodeSyntax::kH264, unit) == h264::kSps) list = &sps;
        if (NalType(StartCodeSyntax::kH264, unit) == h264::kPps) list = &pps;
        // Only byte-identical sets are duplicates: one that reuses an id with other content is
        // added behind the known ones.
        if (!list || std::any_of(list->begin(), list->end(),
                                 [&](const NalUnit& known) { return SameUnit(known, unit); }))
            continue;
        list->push_back(unit);
    }
    // The record counts SPS in five bits and PPS in one byte.
    if (sps.size() > 31 || pps.size() > 255) return {};
    std::vector<uint8_t> out(avcc, avcc + 5);
    // The top three bits are reserved and set, so two SPS give E2. The five bytes copied before
    // keep the length size, so packets still split as before.
    out.push_back(uint8_t(0xE0 | sps.size()));
    for (const NalUnit& unit : sps) AppendListed(out, unit);
    out.push_back(uint8_t(pps.size()));
    for (const NalUnit& unit : pps) AppendListed(out, unit);
    out.insert(out.end(), avcc + tail, avcc + size);
    return out;
}

}  // namespace kerf
