// H.264 and HEVC bitstreams as NAL units (told apart by their start-code
// syntax, kH264 or kHevc): packets and sample descriptions
// in either layout (Annex B start codes, or lengths before each unit as
// MP4 and Matroska store them), and the few header fields a splice needs.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media_rules.h"

namespace kerf {

// One NAL unit, header included, without its start code or length.
struct NalUnit {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The layout of a stream's packets: 0 for start codes, else the bytes of
// the length before each unit (1 to 4), as its sample description
// (avcC, hvcC) says. Without one, start codes.
int NalLengthSize(StartCodeSyntax syntax, const uint8_t* extradata, int extradata_size);

// The units of a packet in that layout; a damaged length ends the list.
std::vector<NalUnit> SplitNalUnits(const uint8_t* data, size_t size, int length_size);

// The layout of a stream's packets, from its parameters (NalLengthSize).
int PacketNalLengthSize(const AVCodecParameters* codec);

// The units of a packet in that layout.
std::vector<NalUnit> PacketNalUnits(const AVPacket* packet, int length_size);

// The units joined in that layout.
std::vector<uint8_t> JoinNalUnits(const std::vector<NalUnit>& units, int length_size);

// The unit's type: nal_unit_type of H.264 (5 bits) or HEVC (6 bits).
int NalType(StartCodeSyntax syntax, const NalUnit& unit);

// The parameter sets a sample description lists (avcC, hvcC) or, in
// start-code layout, the units it holds.
std::vector<NalUnit> SampleDescriptionUnits(StartCodeSyntax syntax, const uint8_t* extradata,
                                            int extradata_size);

// H.264 unit types and HEVC unit types used by the splice.
namespace h264 {
constexpr int kIdrSlice = 5, kSps = 7, kPps = 8;
}
namespace hevc {
constexpr int kBlaWithLeading = 16, kBlaNoLeading = 18, kIdrWithDecodable = 19, kIdrNoLeading = 20,
              kCra = 21, kVps = 32, kSps = 33, kPps = 34;
}

// The seq_parameter_set_id of an H.264 SPS; -1 when it cannot be read.
int H264SpsId(const NalUnit& sps);

// The max_num_ref_frames of an H.264 SPS; -1 when it cannot be read.
int H264MaxRefFrames(const NalUnit& sps);

// An avcC listing the sets of `avcc` and every SPS and PPS of
// `more_sets` (start-code layout) it does not list yet. Empty when `avcc`
// is no avcC.
std::vector<uint8_t> AvcCWithMoreSets(const uint8_t* avcc, int avcc_size,
                                      const uint8_t* more_sets, int more_sets_size);

}  // namespace kerf
