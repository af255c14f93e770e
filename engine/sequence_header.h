// The sequence header of re-encoded MPEG-1/2 pictures: what the encoder is
// told so that it writes the source's values (bit rate, VBV buffer size,
// profile and level, progressive sequence, video format). A decoder may
// take a sequence header that changes mid-stream for a new sequence and
// drop pictures at the seam.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kerf {

// The source's buffer model as its decoder context keeps it: the peak bit
// rate (rc_max_rate, 0 where the sequence header states none) and the VBV
// buffer size in bits (rc_buffer_size), from the stream's CPB properties.
// A decoder context does not read these fields.
void ReadBufferModel(AVCodecContext* in_codec, const AVStream* stream);

// The fields of the source's sequence header and extensions found in its
// extradata; found false where it holds none.
struct SequenceDescription {
    bool found = false;
    bool progressive_sequence = true;
    int video_format = -1;  // of the sequence display extension; -1 without one
};
SequenceDescription ReadSequenceDescription(const uint8_t* data, int size);

// Gives an unopened MPEG-1/2 encoder context the source's buffer model,
// profile, level and interlacing; other codecs are left as they are.
void CopySequenceFields(AVCodecContext* out_codec, const AVCodecContext* in_codec);

// Gives an unopened MPEG-4 encoder context the source's picture delay: the
// VOLs of re-encoded pictures state low_delay as the source's do, so that
// a decoder places them alike where the container stores no presentation
// times (AVI). The encoder is allowed one B picture for that, and makes
// none (NonKeyPictureType).
void CopyPictureDelay(AVCodecContext* out_codec, const AVCodecContext* in_codec);

// The picture type a re-encoded picture that is not the key picture is
// given: P where the encoder may make B pictures (it must not: the
// re-encoded pictures are written in display order), else the encoder's
// choice.
AVPictureType NonKeyPictureType(const AVCodecContext& out_codec);

// The video format of the source's sequence display extension, for the
// encoder's option of that name; -1 where there is none.
int SourceVideoFormat(const AVCodecContext* in_codec);

}  // namespace kerf
