#include "recovery_point_copy.h"

#include <algorithm>
#include <vector>

#include "media_rules.h"
#include "nal_units.h"
#include "packet.h"
#include "rbsp_bits.h"

namespace kerf {

namespace {

constexpr int kNonIdrSlice = 1;
enum SliceType { kP = 0, kB = 1, kI = 2, kSp = 3, kSi = 4 };

bool IsSliceUnit(int type) { return type >= 1 && type <= 5; }

// One slice that is no IDR slice, read and written again field by field,
// with the picture's new frame_num, as an IDR slice when asked, and
// without the marking commands that name pictures before the recovery
// point.
class SliceRewriter {
public:
    SliceRewriter(const NalUnit& unit, const H264ParameterSets& sets)
        : rbsp(Rbsp(unit)), reader(rbsp.data(), rbsp.size()), sets(sets) {}

    // Reads the header up to frame_num; false when it cannot be read.
    bool ReadStart();
    int64_t FirstMb() const { return first_mb; }
    int64_t FrameNum() const { return frame_num; }
    int MaxFrameNum() const { return 1 << sps->log2_max_frame_num; }
    bool IsReference() const { return nal_ref_idc != 0; }
    bool IsIntra() const { return slice_type == kI || slice_type == kSi; }

    // The slice as a unit again, its picture `picture_index` reference
    // frames after the recovery point. False when it cannot follow.
    bool Write(bool to_idr, int64_t picture_index, PictureNumbers& numbers, std::vector<uint8_t>* unit);

private:
    void CopyUe(BitWriter& out) { out.Ue(uint64_t(reader.Ue())); }
    void CopySe(BitWriter& out) { out.Se(reader.Se()); }
    void CopyBit(BitWriter& out) { out.Bit(reader.Bit()); }
    bool CopyListModifications(BitWriter& out, int64_t picture_index, const PictureNumbers& numbers);
    void CopyWeights(BitWriter& out);
    bool CopyMarking(BitWriter& out, bool to_idr, int64_t picture_index, PictureNumbers& numbers);
    bool CopySliceData(BitWriter& out);

    std::vector<uint8_t> rbsp;
    BitReader reader;
    const H264ParameterSets& sets;
    const H264Pps* pps = nullptr;
    const H264Sps* sps = nullptr;
    int nal_ref_idc = 0;
    int64_t first_mb = 0, slice_type_code = 0, pps_id = 0, colour_plane = 0, frame_num = 0;
    int slice_type = kI;
    int num_ref_idx[2] = {1, 1};
};

bool SliceRewriter::ReadStart() {
    if (rbsp.empty()) return false;
    nal_ref_idc = rbsp[0] >> 5 & 3;
    reader.Bits(8);
    first_mb = reader.Ue();
    slice_type_code = reader.Ue();
    pps_id = reader.Ue();
    if (reader.Failed() || slice_type_code < 0 || slice_type_code > 9 || !sets.Find(pps_id, &pps, &sps))
        return false;
    if (pps->num_slice_groups > 1) return false;
    slice_type = int(slice_type_code % 5);
    if (sps->separate_colour_plane) colour_plane = reader.Bits(2);
    frame_num = reader.Bits(sps->log2_max_frame_num);
    return !reader.Failed();
}

bool SliceRewriter::Write(bool to_idr, int64_t picture_index, PictureNumbers& numbers,
                          std::vector<uint8_t>* unit) {
    const int64_t new_frame_num = numbers.Written(picture_index);
    BitWriter out;
    out.Bits(to_idr ? (rbsp[0] & 0xE0) | h264::kIdrSlice : rbsp[0], 8);
    out.Ue(uint64_t(first_mb));
    out.Ue(uint64_t(slice_type_code));
    out.Ue(uint64_t(pps_id));
    if (sps->separate_colour_plane) out.Bits(uint64_t(colour_plane), 2);
    out.Bits(uint64_t(new_frame_num) & uint64_t(MaxFrameNum() - 1), sps->log2_max_frame_num);
    if (!sps->frame_mbs_only) {
        const int field_pic = reader.Bit();
        out.Bit(field_pic);
        if (field_pic != 0) return false;  // field pictures are numbered per field: not followed
    }
    if (to_idr) out.Ue(0);  // idr_pic_id
    if (sps->poc_type == 0) {
        out.Bits(uint64_t(reader.Bits(sps->log2_max_poc_lsb)), sps->log2_max_poc_lsb);
        if (pps->bottom_field_pic_order_in_frame) CopySe(out);
    } else if (sps->poc_type == 1 && !sps->delta_pic_order_always_zero) {
        CopySe(out);
        if (pps->bottom_field_pic_order_in_frame) CopySe(out);
    }
    if (pps->redundant_pic_cnt) CopyUe(out);
    if (slice_type == kB) CopyBit(out);  // direct_spatial_mv_pred_flag
    num_ref_idx[0] = pps->num_ref_idx_l0_default;
    num_ref_idx[1] = pps->num_ref_idx_l1_default;
    if (slice_type == kP || slice_type == kSp || slice_type == kB) {
        const int override_flag = reader.Bit();
        out.Bit(override_flag);
        if (override_flag == 1) {
            num_ref_idx[0] = int(reader.Ue() + 1);
            out.Ue(uint64_t(num_ref_idx[0] - 1));
            if (slice_type == kB) {
                num_ref_idx[1] = int(reader.Ue() + 1);
                out.Ue(uint64_t(num_ref_idx[1] - 1));
            }
        }
    }
    if (num_ref_idx[0] < 1 || num_ref_idx[0] > 32 || num_ref_idx[1] < 1 || num_ref_idx[1] > 32) return false;
    if (!CopyListModifications(out, picture_index, numbers)) return false;
    if ((pps->weighted_pred && (slice_type == kP || slice_type == kSp)) ||
        (pps->weighted_bipred_idc == 1 && slice_type == kB))
        CopyWeights(out);
    if (nal_ref_idc != 0 && !CopyMarking(out, to_idr, picture_index, numbers)) return false;
    if (pps->cabac && !IsIntra()) CopyUe(out);  // cabac_init_idc
    CopySe(out);                                 // slice_qp_delta
    if (slice_type == kSp || slice_type == kSi) {
        if (slice_type == kSp) CopyBit(out);  // sp_for_switch_flag
        CopySe(out);                          // slice_qs_delta
    }
    if (pps->deblocking_filter_control) {
        const int64_t idc = reader.Ue();
        out.Ue(uint64_t(idc));
        if (idc != 1) {
            CopySe(out);
            CopySe(out);
        }
    }
    if (reader.Failed() || !CopySliceData(out)) return false;
    *unit = EscapeRbsp(out.Bytes());
    return true;
}

// Reference list modifications name pictures relative to the current one
// (each to the one before); the differences are written again as the
// pictures are numbered now. A picture not copied, or one before the
// recovery point, cannot be named; while the stream holds a picture not
// copied, the lists must name every picture they use, as the default order
// counts that picture.
bool SliceRewriter::CopyListModifications(BitWriter& out, int64_t picture_index,
                                          const PictureNumbers& numbers) {
    if (IsIntra()) return true;
    const int64_t max = MaxFrameNum();
    const int64_t written_self = numbers.Written(picture_index);
    for (int list = 0; list < (slice_type == kB ? 2 : 1); ++list) {
        const int flag = reader.Bit();
        out.Bit(flag);
        int named = 0;
        int64_t predicted = 0, written_predicted = 0;  // relative to the current picture
        for (; flag == 1; ++named) {
            const int64_t idc = reader.Ue();
            if (idc == 3) break;
            if (named == 32) return false;  // more entries than a list has
            if (idc != 0 && idc != 1) return false;  // long-term pictures
            const int64_t step = reader.Ue() + 1;
            if (reader.Failed()) return false;
            // Kept within (-max, 0], as the picture numbers wrap.
            predicted = ((predicted + (idc == 0 ? -step : step)) % max + max) % max;
            if (predicted > 0) predicted -= max;
            const int64_t target = picture_index + predicted;
            if (target < 0 || numbers.Skipped(target)) return false;
            // The same direction, the step counted as the decoder counts it
            // (modulo max: a step of max names the picture before again, as
            // weighted prediction does to list a reference twice).
            const int64_t written = numbers.Written(target) - written_self;
            const int64_t written_step =
                ((idc == 0 ? written_predicted - written : written - written_predicted) % max + max) % max;
            out.Ue(uint64_t(idc));
            out.Ue(uint64_t((written_step == 0 ? max : written_step) - 1));
            written_predicted = written;
        }
        if (flag == 1) out.Ue(3);
        if (numbers.HoldsSkipped() && named < num_ref_idx[list]) return false;
    }
    return !reader.Failed();
}

void SliceRewriter::CopyWeights(BitWriter& out) {
    CopyUe(out);  // luma_log2_weight_denom
    const bool chroma = sps->chroma_array_type != 0;
    if (chroma) CopyUe(out);
    for (int list = 0; list < (slice_type == kB ? 2 : 1); ++list) {
        for (int i = 0; i < num_ref_idx[list] && !reader.Failed(); ++i) {
            const int luma = reader.Bit();
            out.Bit(luma);
            if (luma == 1) {
                CopySe(out);  // luma_weight
                CopySe(out);  // luma_offset
            }
            if (!chroma) continue;
            const int chroma_flag = reader.Bit();
            out.Bit(chroma_flag);
            if (chroma_flag == 1)
                for (int k = 0; k < 4; ++k) CopySe(out);
        }
    }
}

// The fields of a marking command, read and dropped.
void SkipCommandFields(BitReader& reader, int64_t operation) {
    if (operation != 5) reader.Ue();
    if (operation == 3) reader.Ue();
}

// An IDR's marking where the recovery point becomes one (its own commands
// are void: an IDR unmarks every picture); elsewhere the commands, less
// those that unmark pictures before the recovery point, which the cut's
// decoder never had. Long-term references are not followed.
bool SliceRewriter::CopyMarking(BitWriter& out, bool to_idr, int64_t picture_index,
                                PictureNumbers& numbers) {
    const int adaptive = reader.Bit();
    if (to_idr) out.Bits(0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    else out.Bit(adaptive);
    // The sliding window would unmark another picture than in the stream.
    if (adaptive == 0 && numbers.HoldsSkipped()) return false;
    if (adaptive != 1) return adaptive == 0;
    for (int commands = 0; commands <= 66 && !reader.Failed(); ++commands) {
        const int64_t operation = reader.Ue();
        if (operation == 0) {
            if (!to_idr) out.Ue(0);
            return true;
        }
        if (operation < 0 || operation > 6) return false;
        if (to_idr) {
            SkipCommandFields(reader, operation);
            continue;
        }
        if (operation != 1) return false;
        const int64_t target = picture_index - (reader.Ue() + 1);
        if (target < 0) continue;  // before the recovery point
        if (numbers.Skipped(target)) {
            numbers.Unmark(target);
            continue;
        }
        out.Ue(1);
        out.Ue(uint64_t(numbers.Written(picture_index) - numbers.Written(target) - 1));
    }
    return false;
}

bool SliceRewriter::CopySliceData(BitWriter& out) {
    if (pps->cabac) {
        while (reader.Position() % 8 != 0)
            if (reader.Bit() != 1) return false;  // cabac_alignment_one_bit
        while (!out.Aligned()) out.Bit(1);
        out.CopyBits(rbsp.data(), reader.Position(), rbsp.size() * 8);
        return true;
    }
    // The data up to the stop bit, then the stop bit and zero bits to the
    // byte's end.
    size_t last = rbsp.size();
    while (last > 0 && rbsp[last - 1] == 0) --last;
    if (last == 0) return false;
    int trailing = 0;
    while (!(rbsp[last - 1] >> trailing & 1)) ++trailing;
    const size_t stop = last * 8 - size_t(trailing) - 1;
    if (stop < reader.Position()) return false;
    out.CopyBits(rbsp.data(), reader.Position(), stop);
    out.Bit(1);
    while (!out.Aligned()) out.Bit(0);
    return true;
}

constexpr int kSeiUnit = 6, kRecoveryPointMessage = 6;

// One SEI field: a byte sum of 255s and the byte after them.
int64_t SeiNumber(const std::vector<uint8_t>& rbsp, size_t* at) {
    int64_t value = 0;
    while (*at < rbsp.size() && rbsp[*at] == 0xFF) value += 255, ++*at;
    return *at < rbsp.size() ? value + rbsp[(*at)++] : -1;
}

// True when the units carry a recovery point whose recovery_frame_cnt is
// 0: the pictures from this one on decode right without any before it. A
// key frame without one (an I picture some container marks as a sync
// sample) promises nothing.
bool RecoversAtOnce(const std::vector<NalUnit>& units) {
    for (const NalUnit& unit : units) {
        if (NalType(StartCodeSyntax::kH264, unit) != kSeiUnit) continue;
        const std::vector<uint8_t> rbsp = Rbsp(unit);
        size_t at = 1;
        while (at < rbsp.size() && rbsp[at] != 0x80) {  // rbsp_trailing_bits end the messages
            const int64_t type = SeiNumber(rbsp, &at), size = SeiNumber(rbsp, &at);
            if (type < 0 || size < 0 || size_t(size) > rbsp.size() - at) break;
            if (type == kRecoveryPointMessage) {
                BitReader reader(rbsp.data() + at, size_t(size));
                return reader.Ue() == 0;
            }
            at += size_t(size);
        }
    }
    return false;
}

}  // namespace

bool H264RecoveryPointConverts(const AVPacket* key, const AVCodecParameters* codec) {
    RecoveryPointCopy trial(codec);
    PacketPtr copy = CopyPacket(key);
    return copy && trial.Start(copy.get()) == RecoveryPointCopy::Verdict::kWritten && trial.Numbering();
}

RecoveryPointCopy::RecoveryPointCopy(const AVCodecParameters* codec) : codec(codec) {
    if (StartCodesOf(codec->codec_id) == StartCodeSyntax::kH264)
        sets.AddAll(SampleDescriptionUnits(StartCodeSyntax::kH264, codec->extradata, codec->extradata_size));
}

RecoveryPointCopy::Verdict RecoveryPointCopy::Start(AVPacket* packet) {
    numbering = false;
    if (StartCodesOf(codec->codec_id) != StartCodeSyntax::kH264 || !(packet->flags & AV_PKT_FLAG_KEY))
        return Verdict::kWritten;
    numbering = true;  // unless the packet is an IDR
    const Verdict verdict = Rewrite(packet, true);
    numbering = numbering && verdict == Verdict::kWritten;
    return verdict;
}

RecoveryPointCopy::Verdict RecoveryPointCopy::Follow(AVPacket* packet) {
    if (!numbering) return Verdict::kWritten;
    const Verdict verdict = Rewrite(packet, false);
    if (verdict == Verdict::kCannot) numbering = false;
    return verdict;
}

// Every slice of the packet rewritten; the packet is left as it is when
// one cannot be, or when it holds an IDR, which ends the numbering (and
// needs none where copying starts).
RecoveryPointCopy::Verdict RecoveryPointCopy::Rewrite(AVPacket* packet, bool to_idr) {
    const int length_size = PacketNalLengthSize(codec);
    std::vector<NalUnit> units = PacketNalUnits(packet, length_size);
    sets.AddAll(units);
    std::vector<std::vector<uint8_t>> rewritten(units.size());
    bool key_read = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const int type = NalType(StartCodeSyntax::kH264, units[i]);
        if (!IsSliceUnit(type)) continue;
        if (type == h264::kIdrSlice) {
            numbering = false;
            return Verdict::kWritten;
        }
        SliceRewriter slice(units[i], sets);
        if (type != kNonIdrSlice || !slice.ReadStart()) return Verdict::kCannot;
        if (to_idr && (!slice.IsIntra() || !slice.IsReference())) return Verdict::kCannot;
        if (to_idr && !key_read) {
            if (!RecoversAtOnce(units)) return Verdict::kCannot;
            key_read = true;
            numbers.Clear();
            picture_index = 0;
            picture_frame_num = slice.FrameNum();
            picture_is_reference = true;
        } else if (!to_idr && slice.FirstMb() == 0 &&
                   !NextPicture(slice.FrameNum(), slice.MaxFrameNum(), slice.IsReference())) {
            return Verdict::kCannot;
        }
        if (!slice.Write(to_idr, picture_index, numbers, &rewritten[i])) return Verdict::kCannot;
        units[i] = {rewritten[i].data(), rewritten[i].size()};
    }
    if (to_idr && !key_read) return Verdict::kCannot;
    return ReplacePayload(packet, JoinNalUnits(units, length_size)) ? Verdict::kWritten
                                                                      : Verdict::kOutOfMemory;
}

// The next picture's place in the numbering. Its frame_num follows the
// last reference picture's by 0 (the same frame) or 1; by more where
// reference pictures between them were not copied (ones that led the
// recovery point). A step larger than a decoded picture buffer holds is
// damage, not followed.
bool RecoveryPointCopy::NextPicture(int64_t frame_num, int max_frame_num, bool reference) {
    constexpr int64_t kMostSkipped = 16;
    if (picture_is_reference) {
        reference_index = picture_index;
        reference_frame_num = picture_frame_num;
    }
    numbers.NextPicture();
    const int64_t step = ((frame_num - reference_frame_num) % max_frame_num + max_frame_num) % max_frame_num;
    if (step - 1 > kMostSkipped) return false;
    for (int64_t skipped = 1; skipped < step; ++skipped) numbers.Skip(reference_index + skipped);
    picture_index = reference_index + step;
    picture_frame_num = frame_num;
    picture_is_reference = reference;
    return true;
}

void PictureNumbers::Clear() {
    skipped.clear();
    held.clear();
    unmarked.clear();
}

void PictureNumbers::Skip(int64_t index) {
    skipped.push_back(index);
    held.insert(index);
}

bool PictureNumbers::Skipped(int64_t index) const {
    return std::binary_search(skipped.begin(), skipped.end(), index);
}

int64_t PictureNumbers::Written(int64_t index) const {
    return index - (std::lower_bound(skipped.begin(), skipped.end(), index) - skipped.begin());
}

void PictureNumbers::NextPicture() {
    for (const int64_t index : unmarked) held.erase(index);
    unmarked.clear();
}

}  // namespace kerf
