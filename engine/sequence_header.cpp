#include "sequence_header.h"

#include <climits>

#include "media_rules.h"

namespace kerf {
namespace {

// The bit rate an MPEG sequence header states for "not given" (0x3FFFF
// units of 400 bit/s): the encoder writes that value for it.
constexpr int64_t kUnstatedBitRate = 0x3FFFF * 400LL;

constexpr int kSequenceExtension = 1;
constexpr int kSequenceDisplayExtension = 2;

const AVCPBProperties* BufferProperties(const AVStream* stream) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData* side = av_packet_side_data_get(
        stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data,
        AV_PKT_DATA_CPB_PROPERTIES);
    if (!side || side->size < sizeof(AVCPBProperties)) return nullptr;
    return reinterpret_cast<const AVCPBProperties*>(side->data);
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_CPB_PROPERTIES, &size);
    if (!data || size < sizeof(AVCPBProperties)) return nullptr;
    return reinterpret_cast<const AVCPBProperties*>(data);
#endif
}

bool IsMpeg12(AVCodecID codec_id) { return StartCodesOf(codec_id) == StartCodeSyntax::kMpeg12; }

// The encoder refuses a buffer that one frame at the stated bit rate would
// overflow, and a peak rate below the bit rate.
bool EncoderTakesBufferModel(int64_t bit_rate, AVRational frame_period, int64_t max_rate,
                             int64_t buffer_size) {
    if (frame_period.num <= 0 || frame_period.den <= 0) return false;
    // In double: the rates of a damaged header may be any int64.
    if (double(bit_rate) * frame_period.num > double(buffer_size) * frame_period.den) return false;
    return bit_rate <= max_rate;
}

}  // namespace

void ReadBufferModel(AVCodecContext* in_codec, const AVStream* stream) {
    const AVCPBProperties* properties = BufferProperties(stream);
    // A damaged header can state any size; the encoder takes an int.
    if (!properties || properties->buffer_size <= 0 || properties->buffer_size > INT_MAX ||
        properties->max_bitrate < 0)
        return;
    in_codec->rc_max_rate = properties->max_bitrate;
    in_codec->rc_buffer_size = int(properties->buffer_size);
}

SequenceDescription ReadSequenceDescription(const uint8_t* data, int size) {
    SequenceDescription description;
    for (int i = 0; data && i + 5 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        if (code == 0xB3) description.found = true;
        if (code != 0xB5) continue;
        const int extension = data[i + 4] >> 4;
        if (extension == kSequenceExtension) description.progressive_sequence = (data[i + 5] >> 3) & 1;
        if (extension == kSequenceDisplayExtension) description.video_format = (data[i + 4] >> 1) & 7;
    }
    return description;
}

void CopySequenceFields(AVCodecContext* out_codec, const AVCodecContext* in_codec) {
    if (!IsMpeg12(out_codec->codec_id)) return;
    // A buffer without a peak rate is a sequence header that states none.
    const int64_t max_rate = in_codec->rc_max_rate > 0 ? in_codec->rc_max_rate : kUnstatedBitRate;
    if (in_codec->rc_buffer_size > 0 &&
        EncoderTakesBufferModel(out_codec->bit_rate, in_codec->time_base, max_rate,
                                in_codec->rc_buffer_size)) {
        out_codec->rc_max_rate = max_rate;
        out_codec->rc_buffer_size = in_codec->rc_buffer_size;
    }
    // Unknown is negative (FF_PROFILE_UNKNOWN, FF_LEVEL_UNKNOWN).
    if (in_codec->profile >= 0 && in_codec->level >= 0) {
        out_codec->profile = in_codec->profile;
        out_codec->level = in_codec->level;
    }
    // The encoder writes progressive_sequence 0 when it may code fields.
    const SequenceDescription source = ReadSequenceDescription(in_codec->extradata, in_codec->extradata_size);
    if (source.found && !source.progressive_sequence)
        out_codec->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
}

void CopyPictureDelay(AVCodecContext* out_codec, const AVCodecContext* in_codec) {
    if (DelayFollowsBPictures(out_codec->codec_id) && in_codec->has_b_frames > 0)
        out_codec->max_b_frames = 1;
}

AVPictureType NonKeyPictureType(const AVCodecContext& out_codec) {
    return out_codec.max_b_frames > 0 ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_NONE;
}

int SourceVideoFormat(const AVCodecContext* in_codec) {
    if (!in_codec || !IsMpeg12(in_codec->codec_id)) return -1;
    return ReadSequenceDescription(in_codec->extradata, in_codec->extradata_size).video_format;
}

}  // namespace kerf
