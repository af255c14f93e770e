/*
 * Turns H.264 SPS and PPS units into the few values needed to read slice headers, and keeps the
 * latest good set of each id. Add hands a unit to both readers; each checks the type, strips the
 * unit to its payload with Rbsp and walks the fields in bitstream order. Since most fields have
 * variable length, even unwanted ones must be read to reach the next. Find later joins a PPS to
 * the SPS it names.
 */
#include "h264_parameter_sets.h"

#include <vector>

#include "rbsp_bits.h"

namespace kerf {

namespace {

// Profiles whose SPS codes chroma format, bit depths and scaling lists.
bool HasChromaFields(int profile_idc) {
    for (int profile : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135})
        if (profile_idc == profile) return true;
    return false;
}

// Nothing is stored; the lists are decoded only because their length depends on their values.
void SkipScalingLists(BitReader& reader, int chroma_format_idc) {
    if (reader.Bit() != 1) return;  // seq_scaling_matrix_present_flag
    const int lists = chroma_format_idc == 3 ? 12 : 8;
    for (int i = 0; i < lists; ++i) {
        if (reader.Bit() != 1) continue;
        int last = 8, next = 8;
        // The first six lists hold 16 entries, the rest 64. A next of 0 ends the coded deltas
        // early: with last at 8, a delta of -8 gives (8 - 8 + 256) % 256 = 0, and no further delta
        // is read for that list.
        for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
            next = int((last + reader.Se() + 256) % 256);
            last = next == 0 ? last : next;
        }
    }
}

bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// The SPS fields after the chroma fields, up to frame_mbs_only_flag.
bool ReadSpsOrderFields(BitReader& reader, H264Sps& sps) {
    // Coded less 4: a coded 0 means 4 bits, and 12 means the limit of 16.
    const int64_t frame_num_bits = reader.Ue() + 4;
    sps.poc_type = int(reader.Ue());
    if (!InRange(frame_num_bits, 4, 16) || !InRange(sps.poc_type, 0, 2)) return false;
    sps.log2_max_frame_num = int(frame_num_bits);
    if (sps.poc_type == 0) {
        const int64_t lsb_bits = reader.Ue() + 4;
        if (!InRange(lsb_bits, 4, 16)) return false;
        sps.log2_max_poc_lsb = int(lsb_bits);
    } else if (sps.poc_type == 1) {
        sps.delta_pic_order_always_zero = reader.Bit() == 1;
        reader.Se();  // offset_for_non_ref_pic
        reader.Se();  // offset_for_top_to_bottom_field
        const int64_t cycle = reader.Ue();
        // Bounds the loop below, so a damaged count cannot make it run on.
        if (!InRange(cycle, 0, 255)) return false;
        for (int64_t i = 0; i < cycle; ++i) reader.Se();
    }
    const int64_t refs = reader.Ue();
    if (!InRange(refs, 0, 16)) return false;
    sps.max_num_ref_frames = int(refs);
    reader.Bit();  // gaps_in_frame_num_value_allowed_flag
    reader.Ue();   // pic_width_in_mbs_minus1
    reader.Ue();   // pic_height_in_map_units_minus1
    sps.frame_mbs_only = reader.Bit() == 1;
    // The one check for reads that failed; it also covers the id and chroma fields ReadH264Sps
    // read before calling here.
    return !reader.Failed();
}

}  // namespace

std::optional<H264Sps> ReadH264Sps(const NalUnit& unit) {
    if (NalType(StartCodeSyntax::kH264, unit) != h264::kSps) return std::nullopt;
    const std::vector<uint8_t> rbsp = Rbsp(unit);
    if (rbsp.size() < 5) return std::nullopt;
    // Bit 32 skips the NAL header, profile, constraint flags and level, one byte each; the size
    // check above leaves at least one byte for the id.
    BitReader reader(rbsp.data(), rbsp.size(), 32);
    H264Sps sps;
    const int64_t id = reader.Ue();
    if (!InRange(id, 0, 31)) return std::nullopt;
    sps.id = int(id);
    if (HasChromaFields(rbsp[1])) {
        const int64_t chroma_format_idc = reader.Ue();
        if (!InRange(chroma_format_idc, 0, 3)) return std::nullopt;
        if (chroma_format_idc == 3) sps.separate_colour_plane = reader.Bit() == 1;
        // Separately coded planes are each laid out like monochrome, hence 0 although the format
        // is 3. Profiles without these fields keep the default of 1.
        sps.chroma_array_type = sps.separate_colour_plane ? 0 : int(chroma_format_idc);
        reader.Ue();   // bit_depth_luma_minus8
        reader.Ue();   // bit_depth_chroma_minus8
        reader.Bit();  // qpprime_y_zero_transform_bypass_flag
        SkipScalingLists(reader, int(chroma_format_idc));
    }
    if (!ReadSpsOrderFields(reader, sps)) return std::nullopt;
    return sps;
}

std::optional<H264Pps> ReadH264Pps(const NalUnit& unit) {
    if (NalType(StartCodeSyntax::kH264, unit) != h264::kPps) return std::nullopt;
    const std::vector<uint8_t> rbsp = Rbsp(unit);
    BitReader reader(rbsp.data(), rbsp.size(), 8);
    H264Pps pps;
    const int64_t id = reader.Ue(), sps_id = reader.Ue();
    if (!InRange(id, 0, 255) || !InRange(sps_id, 0, 31)) return std::nullopt;
    pps.id = int(id);
    pps.sps_id = int(sps_id);
    pps.cabac = reader.Bit() == 1;
    pps.bottom_field_pic_order_in_frame = reader.Bit() == 1;
    const int64_t groups = reader.Ue() + 1;
    const int64_t l0 = reader.Ue() + 1, l1 = reader.Ue() + 1;
    if (!InRange(groups, 1, 8) || !InRange(l0, 1, 32) || !InRange(l1, 1, 32)) return std::nullopt;
    pps.num_slice_groups = int(groups);
    // The fields below keep their defaults here, so num_slice_groups has to be looked at before
    // they are used.
    if (groups > 1) return pps;  // slice group maps follow: slices of such a stream are not read
    pps.num_ref_idx_l0_default = int(l0);
    pps.num_ref_idx_l1_default = int(l1);
    pps.weighted_pred = reader.Bit() == 1;
    pps.weighted_bipred_idc = int(reader.Bits(2));
    reader.Se();  // pic_init_qp_minus26
    reader.Se();  // pic_init_qs_minus26
    reader.Se();  // chroma_qp_index_offset
    pps.deblocking_filter_control = reader.Bit() == 1;
    reader.Bit();  // constrained_intra_pred_flag
    pps.redundant_pic_cnt = reader.Bit() == 1;
    if (reader.Failed()) return std::nullopt;
    return pps;
}

// At most one reader accepts a unit. A set that cannot be read leaves the earlier one of its id in
// place.
void H264ParameterSets::Add(const NalUnit& unit) {
    if (const std::optional<H264Sps> sps = ReadH264Sps(unit)) sps_by_id[sps->id] = *sps;
    if (const std::optional<H264Pps> pps = ReadH264Pps(unit)) pps_by_id[pps->id] = *pps;
}

// The SPS is looked up here rather than in Add, so a PPS may arrive before its SPS. On success the
// pointers lead into the maps: a later Add of the same id changes what they show. On false they
// are left untouched.
bool H264ParameterSets::Find(int64_t pps_id, const H264Pps** pps, const H264Sps** sps) const {
    const auto p = pps_by_id.find(int(pps_id));
    if (pps_id < 0 || p == pps_by_id.end()) return false;
    const auto s = sps_by_id.find(p->second.sps_id);
    if (s == sps_by_id.end()) return false;
    *pps = &p->second;
    *sps = &s->second;
    return true;
}

}  // namespace kerf
