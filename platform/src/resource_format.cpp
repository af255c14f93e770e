/*
 * Turns raw bytes into resource entries in two stages that a caller chains. FindElfSection locates
 * a named section of a 64-bit ELF file through a read callback, and ParseRes then walks the
 * records of an image already in memory. LooksLikeRes tells a caller that the bytes are already
 * such an image, so the first stage can be skipped. Entries carry offsets rather than data, so the
 * caller must keep the image for as long as it uses them.
 */
#include "resource_format.h"

#include <cstring>

namespace kerf::platform::resources {

namespace {

// Building the number byte by byte makes the result independent of host byte order and alignment.
// Nothing is bounds-checked here, so callers check first.
uint16_t Le16(const BYTE* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const BYTE* p) { return uint32_t(Le16(p)) | (uint32_t(Le16(p + 2)) << 16); }
uint64_t Le64(const BYTE* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

constexpr size_t kAlign = 4;
// Works because kAlign is a power of two: 13 becomes 16, and 16 stays 16.
size_t AlignUp(size_t value) { return (value + kAlign - 1) & ~(kAlign - 1); }

// A type or name field at `pos`, which must end before `end`.
bool ReadId(const BYTE* image, size_t& pos, size_t end, ResourceId& id) {
    if (pos + 4 > end) return false;
    if (Le16(image + pos) == 0xFFFF) {
        id.is_number = true;
        id.number = Le16(image + pos + 2);
        pos += 4;
        return true;
    }
    id.is_number = false;
    // The text must reach its zero unit before `end`. On success `pos` is just past that zero,
    // where the next field starts.
    for (; pos + 2 <= end; pos += 2) {
        const char16_t c = Le16(image + pos);
        if (c == 0) {
            pos += 2;
            return true;
        }
        id.text += c;
    }
    return false;
}

// One record at `pos`; false when it does not fit.
bool ReadRecord(const BYTE* image, size_t size, size_t pos, Resource& out, size_t& next) {
    // ParseRes calls this only with pos < size, so the subtraction cannot wrap.
    if (size - pos < 8) return false;
    const uint64_t data_size = Le32(image + pos), header_size = Le32(image + pos + 4);
    // 32 is the smallest header: 8 bytes of sizes, two 4-byte numeric ids and 16 fixed bytes. The
    // header is checked before the data so that the last subtraction cannot wrap.
    if (header_size < 32 || header_size > size - pos || data_size > size - pos - header_size)
        return false;
    const size_t header_end = pos + size_t(header_size);
    size_t field = pos + 8;
    if (!ReadId(image, field, header_end, out.type) || !ReadId(image, field, header_end, out.name))
        return false;
    // Padding counts from the record's start, not the image's. A numeric type and the name "AB"
    // end at 8 + 4 + 6 = 18, so the fixed part starts at 20.
    field = pos + AlignUp(field - pos);
    if (field + 16 > header_end) return false;
    out.language = Le16(image + field + 6);
    out.offset = header_end;
    out.size = DWORD(data_size);
    next = header_end + size_t(data_size);
    // A 32-byte header with 5 data bytes ends at 37, so the next record starts at 40. After a last
    // record without padding this may lie beyond the image, which simply ends the loop in
    // ParseRes.
    next = pos + AlignUp(next - pos);
    return true;
}

struct SectionHeader {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

constexpr uint32_t kNoBits = 8;
constexpr size_t kHeaderSize = 64;
constexpr uint16_t kExtendedIndex = 0xFFFF;
// Bounds the memory that a file's own size fields can make FindElfSection allocate, for the
// section table and for the name table.
constexpr uint64_t kMaxTableBytes = 16u << 20;

SectionHeader DecodeSection(const BYTE* p) {
    return SectionHeader{Le32(p), Le32(p + 4), Le64(p + 24), Le64(p + 32), Le32(p + 40)};
}

// Compares by subtraction because offset + length could overflow 64 bits and appear to fit.
bool Fits(uint64_t offset, uint64_t length, uint64_t file_size) {
    return offset <= file_size && length <= file_size - offset;
}

}  // namespace

bool LooksLikeRes(const BYTE* image, size_t size) {
    static const BYTE kEmptyRecord[16] = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    return size >= 32 && std::memcmp(image, kEmptyRecord, sizeof kEmptyRecord) == 0;
}

std::vector<Resource> ParseRes(const BYTE* image, size_t size) {
    std::vector<Resource> found;
    size_t pos = 0;
    while (pos < size) {
        Resource record;
        size_t next = 0;
        if (!ReadRecord(image, size, pos, record, next)) break;
        // Records with numeric type 0 are dropped wherever they stand, not just at the front.
        if (!(record.type.is_number && record.type.number == 0)) found.push_back(std::move(record));
        if (next <= pos) break;
        pos = next;
    }
    return found;
}

std::optional<Span> FindElfSection(const ReadAt& read, uint64_t file_size, const char* name) {
    BYTE header[kHeaderSize];
    if (file_size < kHeaderSize || !read(0, kHeaderSize, header)) return std::nullopt;
    static const BYTE kMagic[4] = {0x7F, 'E', 'L', 'F'};
    if (std::memcmp(header, kMagic, 4) != 0 || header[4] != 2 /* 64-bit */ ||
        header[5] != 1 /* little-endian */)
        return std::nullopt;
    const uint64_t table_offset = Le64(header + 40);
    const uint16_t entry_size = Le16(header + 58);
    uint64_t count = Le16(header + 60);
    uint32_t names_index = Le16(header + 62);
    // The count is not final yet, so only the first entry is checked here. Entries may be larger
    // than 64 bytes, which is why later steps advance by entry_size.
    if (table_offset == 0 || entry_size < kHeaderSize || !Fits(table_offset, entry_size, file_size))
        return std::nullopt;
    BYTE first[kHeaderSize];
    if (!read(table_offset, kHeaderSize, first)) return std::nullopt;
    // Extended numbering keeps the real counts in section 0.
    const SectionHeader zero = DecodeSection(first);
    if (count == 0) count = zero.size;
    if (names_index == kExtendedIndex) names_index = zero.link;
    // Dividing the limit keeps count * entry_size from overflowing. With 64-byte entries at most
    // 262144 sections pass.
    if (count == 0 || count > kMaxTableBytes / entry_size || names_index >= count ||
        !Fits(table_offset, count * entry_size, file_size))
        return std::nullopt;
    std::vector<BYTE> table(size_t(count * entry_size));
    if (!read(table_offset, table.size(), table.data())) return std::nullopt;
    const SectionHeader names = DecodeSection(table.data() + size_t(names_index) * entry_size);
    if (names.type == kNoBits || !Fits(names.offset, names.size, file_size) ||
        names.size > kMaxTableBytes)
        return std::nullopt;
    std::vector<BYTE> strings(size_t(names.size));
    if (!read(names.offset, strings.size(), strings.data())) return std::nullopt;
    // Counting the terminator makes the match exact: ".kerf_rsrc" compares 11 bytes, so a longer
    // name with the same beginning is refused.
    const size_t wanted_length = std::strlen(name) + 1;
    for (uint64_t i = 0; i < count; ++i) {
        const SectionHeader section = DecodeSection(table.data() + size_t(i) * entry_size);
        if (section.name >= strings.size() || strings.size() - section.name < wanted_length) continue;
        if (std::memcmp(strings.data() + section.name, name, wanted_length) != 0) continue;
        // The first section with the name decides. If it has no bytes in the file, the search ends
        // without trying later ones.
        if (section.type == kNoBits || !Fits(section.offset, section.size, file_size))
            return std::nullopt;
        return Span{section.offset, section.size};
    }
    return std::nullopt;
}

}  // namespace kerf::platform::resources
