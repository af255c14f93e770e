// What a splice of re-encoded H.264 or HEVC pictures into a copied stream
// needs beyond the MPEG rules: random access points told apart by their
// NAL units, parameter sets that the copied pictures cannot confuse with
// the re-encoded ones, and the encoder's settings that keep its pictures
// within what the stream signals.
//
// Parameter sets. x264 numbers its sets with an id the stream does not use
// (its sps-id), so both kinds of sets can stand side by side: in a
// transport stream in-band before each key picture, in MP4 and Matroska
// listed together in the sample description (avc1, which every player
// reads). x265 always numbers its sets 0: its sets go in-band before its key
// picture, the stream's own again before the first copied picture, and the
// MP4 sample entry is hev1, which announces in-band sets.
#pragma once

#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kerf {

// True when pictures that follow this key packet in decoding order may be
// shown before it and refer to pictures before it: an H.264 I picture that
// is no IDR (a recovery point), an HEVC CRA or BLA with leading pictures,
// in a stream with a picture delay.
bool AvcKeyHasLeadingPictures(const AVPacket* key_frame, const AVCodecParameters* codec);

// True when copying may resume at this key packet after re-encoded
// pictures. At an H.264 recovery point that is no IDR only where it can be
// written as one (RecoveryPointCopy): the pictures after it mark reference
// pictures by frame numbers and commands that count on the pictures before
// it, which are now re-encoded ones numbered otherwise. Elsewhere
// re-encoding goes on. HEVC has no such state across a BLA, into which a
// CRA is made (PrepareResumedKey).
bool CopyingMayResumeAt(const AVPacket* key_frame, const AVCodecParameters* codec);

// The settings of the cut-in encoder of an H.264 or HEVC stream: no
// quantiser of its own (AvcEncoderOptions gives a rate factor), no B
// pictures, one thread; x265's sets in-band.
void SetAvcEncoderFields(AVCodecContext* out_codec, const AVCodecContext* in_codec);

// The private options handed to that encoder when it opens: its rate
// factor, no B pictures (nothing reordered deeper than the stream
// signals), as many reference pictures as the stream's SPS names for x264
// (the decoded picture buffer keeps its size) and one for x265, one thread,
// one key picture per re-encoded stretch, and x264's sps-id.
std::vector<std::pair<std::string, std::string>> AvcEncoderOptions(const AVCodecContext& out_codec);

// The sample description the output stream carries after the encoder
// opened: an avcC of the stream's sets and the encoder's
// (`encoder_headers`, its global header in start-code layout). False when
// memory runs out; `extradata` is left as it was where nothing is added.
bool AddEncoderSetsToDescription(AVCodecContext* out_codec, const uint8_t* encoder_headers,
                                 int encoder_headers_size);

// An encoded packet (start-code layout) in the layout of the stream's
// packets, which the output stream's description names. False when memory
// runs out.
bool FitEncodedPacket(AVPacket* packet, const AVCodecContext& out_codec);

// The key packet at which copying resumes after re-encoded pictures: the
// stream's own parameter sets go before it unless it carries them (HEVC,
// and H.264 in start-code layout), and an HEVC CRA becomes a BLA, which
// starts a new coded video sequence (the sets may change there, and its
// picture order counts are its own). False when memory runs out.
bool PrepareResumedKey(AVPacket* packet, const AVCodecParameters* codec);

}  // namespace kerf
