// Inputs made by other tools than ffmpeg's muxers, as users bring them:
// GStreamer's transport and program stream muxers, mjpegtools' DVD
// encoder and multiplexer, MEncoder's Xvid and MPEG-4 AVIs, mkvmerge's
// Matroska, and a transport stream of two programmes. Each is made once per
// build tree (as Fixture makes ffmpeg's), single-threaded wherever the tool
// has a thread count, so it is the same on every machine.
#pragma once

#include <string>

namespace kerf::test {

// 4 s of 320x240 MPEG-2 (12 pictures a group, 2 B) made by ffmpeg, muxed by
// GStreamer's mpegtsmux with AC-3, or by its mpegpsmux with MP2.
std::string GstTransportStream();
std::string GstProgramStream();

// 4 s of 352x288 MPEG-2 from mpeg2enc's DVD profile with AC-3, multiplexed
// by mplex as a DVD VOB with navigation packs (a data stream in ffmpeg's
// reading), or with none.
std::string MjpegtoolsVob(bool navigation_packs);

// 2 s of 352x480 film (24000/1001) from mpeg2enc with 3:2 pulldown flags
// (pictures that repeat a field), multiplexed by mplex as a generic MPEG-2
// program stream.
std::string MjpegtoolsPulldownProgramStream();

// 10 s of 640x352 Xvid with up to 2 B pictures and a key frame at least
// every 50, MP3 audio, made by MEncoder; `packed` stores each B picture in
// the chunk of the reference before it (DivX's "packed bitstream"), with a
// placeholder picture in the chunk after.
std::string MencoderXvidAvi(bool packed);

// 10 s of 640x352 MPEG-4 Part 2 from MEncoder's libavcodec, 2 B pictures,
// key frames at least every 50, tagged XVID as MEncoder users tag it.
std::string MencoderLavcMpeg4Avi();

// 4 s of 320x240 MPEG-2 with MP2 in a program stream made by ffmpeg,
// remuxed to Matroska by mkvmerge.
std::string MkvmergeRemux();

// 4 s of two programmes in one transport stream: each a 320x240 MPEG-2
// video (different pictures) and its MP2 audio.
std::string TwoProgrammeTransportStream();

}  // namespace kerf::test
