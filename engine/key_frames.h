// What a key frame's own bitstream says about the pictures around it.
#pragma once

#include "av_handles.h"

namespace kerf {

// True when pictures that follow this key frame in decoding order but are
// shown before it may refer to pictures before it (an open group of
// pictures). Such pictures cannot be copied at a cut-in at this key frame.
// MPEG-1/2 and MPEG-4 key frames say so in their group header; without
// one, any stream with B pictures is taken to be open.
bool OpensAnOpenGroup(const AVPacket* key_frame, const AVCodecParameters* codec);

enum class PictureKind { kUnknown, kReference, kBidirectional };

// The kind of the first picture coded in an MPEG-1/2 or MPEG-4 packet, from
// its picture header; kUnknown for other codecs or without a header.
PictureKind CodedPictureKind(const AVPacket* packet, AVCodecID codec);

}  // namespace kerf
