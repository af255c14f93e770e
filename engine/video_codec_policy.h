// What a cut can do with a video stream, by its codec. Header-only, so that
// a host can tell its user beforehand what the component will do.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kerf {

enum class VideoTreatment {
    kReencode,  // re-encoded from a cut-in that is not a key frame to the next key frame
    kCopy,      // every picture is a key picture: any cut-in is a key frame
    kRefuse,    // no splice of re-encoded pictures into it is made right
};

// Only the MPEG-1/2 and MPEG-4 Part 2 splices are made right (picture and
// group headers, open groups, missing presentation times). Other inter
// codecs (H.264, HEVC, VP9, ...) would need parameter sets, reference
// structures and bitstream formats of their own kept across the seam, so an
// input holding one is refused. An intra-only codec never needs a picture
// re-encoded.
inline VideoTreatment VideoCodecTreatment(AVCodecID codec_id) {
    switch (codec_id) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
            return VideoTreatment::kReencode;
        default:
            break;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_id);
    if (descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY)) return VideoTreatment::kCopy;
    return VideoTreatment::kRefuse;
}

// An attached picture (cover art) is one still picture, copied whatever its
// codec; other video streams are treated by their codec.
inline VideoTreatment VideoStreamTreatment(AVCodecID codec_id, bool attached_picture) {
    return attached_picture ? VideoTreatment::kCopy : VideoCodecTreatment(codec_id);
}

}  // namespace kerf
