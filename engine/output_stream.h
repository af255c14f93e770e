// Fills an output stream's codec context from its input stream and opens
// the codecs of streams that can be re-encoded.
#pragma once

#include "av_handles.h"

namespace kerf {

constexpr int reencode_qscale = 8;

enum SetupResult : int32_t {
    kSetupFailed = 0,      // cannot be prepared: Open fails
    kSetupReencode = 1,    // encoder open on out_codec, decoder open on in_codec
    kSetupCopyOnly = 2,    // packets are only copied
};

// out_codec: the new output stream's codec context (encoder side), modified.
// in_codec: the input stream's codec context (decoder side, made from the
// stream's parameters); a decoder may be opened on it.
// Video is re-encodable, copied or refused as VideoStreamTreatment says
// (media_rules.h); audio the input's container `demuxer` cannot carry is
// converted as FindAudioConversion says; attached_picture: the stream is
// cover art.
int32_t SetupOutputStream(AVCodecContext* out_codec, AVCodecContext* in_codec,
                          AVRational stream_time_base, const char* demuxer,
                          bool attached_picture = false);

// Why SetupOutputStream cannot prepare `stream` of an input read by
// `demuxer`, as one sentence without a full stop ("H.264 video cannot be
// cut at non-key frames yet", "this FFmpeg has no MPEG-4 part 2 encoder");
// empty when no reason is known beforehand.
std::string WhyNotPrepared(const AVStream* stream, const char* demuxer);

// Opens the encoder on out_codec (video with the re-encoding options) and
// the decoder on in_codec, as SetupOutputStream's last step does; for a
// reopen after both were closed. kSetupReencode or kSetupFailed (the
// encoder stays open when only the decoder fails).
int32_t OpenStreamCodecs(AVCodecContext* out_codec, AVCodecContext* in_codec);

// Opens only the encoder on out_codec, with the options OpenStreamCodecs
// gives it: for a video encoder remade for pictures whose size or
// interlacing changed. in_codec: the input stream's codec context, whose
// sequence header the encoder's options follow. False when it cannot be
// opened.
bool OpenStreamEncoder(AVCodecContext* out_codec, const AVCodecContext* in_codec);

}  // namespace kerf
