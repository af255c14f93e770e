// Reading an MPEG transport or program stream without libavformat's
// parsers. Its parser for MPEG video looks for start codes one byte at a
// time, which costs more than the rest of a copy. Here the demuxer hands
// out its payloads as they are: MPEG-1/2 video is cut into frames by
// MpegVideoFrames, whose headers FFmpeg's parser then reads as for complete
// frames, and audio goes through FFmpeg's parsers, called as libavformat
// calls them. The packets come out as av_read_frame would give them.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "av_handles.h"
#include "mpeg_video_frames.h"

namespace kerf {

class FrameAssembly {
public:
    // Starts reading the input this way when it suits: a transport or
    // program stream that can seek, whose video is MPEG-1/2 at a known frame
    // rate and none of whose other streams with a parser carries a decoder
    // configuration (extradata). The demuxer then stops parsing and goes back to the start
    // (what analysing the input read ahead is dropped). Null otherwise, or
    // when memory runs out: the input is read as before.
    static std::unique_ptr<FrameAssembly> Start(AVFormatContext* input);

    // As av_read_frame: 0 with the next packet, else the demuxer's code
    // (or the error of going back to the start, or of memory, which stays).
    // Where the demuxer answers anything but a wait, the frames under way
    // go out, as libavformat flushes its parsers there.
    int ReadFrame(AVPacket* packet);
    // The demuxer was moved (a seek): what is held is dropped.
    void Restart();

    struct Stream;
    explicit FrameAssembly(AVFormatContext* input);
    ~FrameAssembly();

private:
    bool Take(PacketPtr piece);
    bool Flush();
    bool Parse(Stream& stream, PacketPtr piece, bool flush);
    static PacketPtr CutFrame(const AVPacket* piece, const uint8_t* out, int out_size, bool first);
    static void TimeParsed(Stream& stream, AVPacket* frame, const AVPacket* piece);
    void TimeVideo(Stream& stream, std::deque<AssembledFrame>& frames);
    static void ReadVideoHeaders(Stream& stream, AVPacket* frame);
    static void TimeAsParsed(Stream& stream, AssembledFrame& frame);

    AVFormatContext* input;
    std::vector<std::unique_ptr<Stream>> streams;
    std::deque<PacketPtr> ready;
    std::deque<AssembledFrame> assembled;
    int failure = 0;
};

}  // namespace kerf
