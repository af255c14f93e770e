// Reading resources out of module files: the ELF64 section that holds them
// and the 32-bit .res records inside it. Every offset and length is checked
// against the bytes actually present, so arbitrary input is safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kerf_platform.h"

namespace kerf::platform::resources {

inline constexpr char kSectionName[] = ".kerf_rsrc";

// A resource type or name: a 16-bit number or a string.
struct ResourceId {
    bool is_number = true;
    WORD number = 0;
    std::u16string text;
};

struct Resource {
    ResourceId type;
    ResourceId name;
    WORD language = 0;
    size_t offset = 0;  // of the data, from the start of the .res image
    DWORD size = 0;
};

// The records of a .res image, in file order, without the empty leading
// record. Parsing stops at the first record that does not fit.
std::vector<Resource> ParseRes(const BYTE* image, size_t size);

// True when the bytes begin with the empty record every .res file starts with.
bool LooksLikeRes(const BYTE* image, size_t size);

// Reads `length` bytes at `offset` into `out`; false when they are not there.
using ReadAt = std::function<bool(uint64_t offset, size_t length, void* out)>;

struct Span {
    uint64_t offset;
    uint64_t size;
};
// The file span of the named section of a little-endian ELF64 file, or
// nullopt when the file is not one or has no such section with contents.
std::optional<Span> FindElfSection(const ReadAt& read, uint64_t file_size, const char* name);

}  // namespace kerf::platform::resources
