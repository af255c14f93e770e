// Finding MPEG start code prefixes (00 00 01) in a byte buffer: MPEG-1/2
// and MPEG-4 Part 2 headers, and H.264/HEVC units in Annex B layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kerf {

// The offset of the first start code prefix 00 00 01 lying whole in
// data[from, size), or size when there is none.
size_t FindStartCodePrefix(const uint8_t* data, size_t from, size_t size);

}  // namespace kerf
