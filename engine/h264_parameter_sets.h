// The fields of H.264 sequence and picture parameter sets that a slice
// header's layout depends on, kept by id as a stream's sets arrive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "nal_units.h"

namespace kerf {

struct H264Sps {
    int id = 0;
    int chroma_array_type = 1;
    bool separate_colour_plane = false;
    int log2_max_frame_num = 4;
    int poc_type = 0;
    int log2_max_poc_lsb = 4;
    bool delta_pic_order_always_zero = false;
    int max_num_ref_frames = 0;
    bool frame_mbs_only = true;
};

struct H264Pps {
    int id = 0;
    int sps_id = 0;
    bool cabac = false;
    bool bottom_field_pic_order_in_frame = false;
    int num_slice_groups = 1;
    int num_ref_idx_l0_default = 1;
    int num_ref_idx_l1_default = 1;
    bool weighted_pred = false;
    int weighted_bipred_idc = 0;
    bool deblocking_filter_control = false;
    bool redundant_pic_cnt = false;
};

// Nothing when the unit is no SPS (PPS) or cannot be read.
std::optional<H264Sps> ReadH264Sps(const NalUnit& unit);
std::optional<H264Pps> ReadH264Pps(const NalUnit& unit);

// A stream's parameter sets, the latest of each id.
class H264ParameterSets {
public:
    // Takes the unit when it is an SPS or PPS that can be read.
    void Add(const NalUnit& unit);
    // Every SPS and PPS among the units.
    template <typename Units>
    void AddAll(const Units& units) {
        for (const NalUnit& unit : units) Add(unit);
    }
    // The picture parameter set `pps_id` and the sequence set it names;
    // false when either is unknown.
    bool Find(int64_t pps_id, const H264Pps** pps, const H264Sps** sps) const;

private:
    std::map<int, H264Sps> sps_by_id;
    std::map<int, H264Pps> pps_by_id;
};

}  // namespace kerf
