// Decoding of video packets for the re-encoder and for the backlog replay
// at a cut-in.
#pragma once

#include <functional>

#include "cutter.h"

namespace kerf {

// Receives the pictures that come out of a decoder, one call each, in the
// order the decoder hands them out. The picture's pts is set (see
// DecodeVideo); the picture is only lent for the call.
using PictureSink = std::function<void(AVFrame* picture)>;

// Decodes one packet with the stream's decoder, entry.in_codec, and hands
// every picture that comes out, none, one or several, to `sink`. A null
// packet drains the decoder: every picture it still holds comes out, and
// the decoder then takes no more packets until it is reopened.
//
// Each picture carries the pts of the packet it was coded in (today's
// decoders keep that through any reordering, MPEG-1/2 included), or that
// packet's dts when it had no pts, in the input stream's time base.
//
// Without a sink the packet is being replayed into a freshly opened
// decoder only to rebuild its reference pictures: it is sent without
// timestamps, so its pictures carry none, also when they come out later
// during re-encoding, and the re-encoder leaves such pictures out.
//
// Result: the number of pictures that came out, or the decoder's negative
// error code (pictures handed to the sink before the error stay handed).
int DecodeVideo(StreamMapEntry& entry, const AVPacket* packet, const PictureSink& sink);

// DecodeVideo, the packet sent without timestamps (`timeless`) or with
// them, whether or not there is a sink.
int DecodeVideoPacket(StreamMapEntry& entry, const AVPacket* packet, const PictureSink& sink,
                      bool timeless);

// For the end of a run, before the trailer: every stream being re-encoded
// writes what its codecs still hold, the video pictures kept but not yet
// written and the audio samples left in its FIFO, so that nothing kept is
// lost at the end of the input. The codecs take nothing more afterwards.
void FinishReencoding(Cutter& cutter);

}  // namespace kerf
