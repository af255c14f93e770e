#include "frame_assembly.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace kerf {

namespace {

enum class Handling { kAsIs, kVideo, kParsed };

bool HasParser(AVCodecID codec) {
    const ParserPtr parser(av_parser_init(codec));
    return parser != nullptr;
}

bool IsMpegVideo(AVCodecID codec) {
    return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
}

// Transport and program stream demuxers have every stream parsed that a
// parser exists for, but for AAC whose decoder configuration the stream
// describes: a stream with a parser and extradata may be such a one, and
// its input is read as before.
bool Suits(const AVFormatContext* input) {
    if (!input->iformat || !input->pb || !(input->pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
    const char* name = input->iformat->name;
    if (std::strcmp(name, "mpegts") != 0 && std::strcmp(name, "mpeg") != 0) return false;
    bool video = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* codec = stream->codecpar;
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (!IsMpegVideo(codec->codec_id) || stream->r_frame_rate.num <= 0 || stream->r_frame_rate.den <= 0)
                return false;
            video = true;
        } else if (codec->extradata_size > 0 && HasParser(codec->codec_id)) {
            return false;
        }
    }
    return video;
}

// libavformat's rule for packets that always start a decoding.
bool StartsDecoding(const AVStream* stream) {
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_DATA) return true;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    if (!descriptor) return false;
    const bool audio_or_video = descriptor->type == AVMEDIA_TYPE_VIDEO || descriptor->type == AVMEDIA_TYPE_AUDIO;
    return !audio_or_video || (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
}

// A duration of num/den seconds in `time_base` ticks, rounded down.
int64_t Ticks(int num, int den, AVRational time_base) {
    if (num <= 0 || den <= 0) return 0;
    return av_rescale_rnd(1, int64_t(num) * time_base.den, int64_t(den) * time_base.num, AV_ROUND_DOWN);
}

void FollowDts(const AVPacket* packet, int64_t& next_dts) {
    if (packet->dts != AV_NOPTS_VALUE && (next_dts == AV_NOPTS_VALUE || packet->dts > next_dts))
        next_dts = packet->dts;
}

// A packet shown as it is decoded: pts and dts are one, a missing one is
// the other or where the stream's time has got to (`next_dts`), which
// then follows the packet.
void CarryUndelayed(AVPacket* packet, int64_t& next_dts) {
    if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE && packet->duration <= 0) return;
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = next_dts;
    packet->dts = packet->pts;
    if (packet->pts != AV_NOPTS_VALUE) next_dts = packet->pts + packet->duration;
    FollowDts(packet, next_dts);
}

// The parser's own answer that a frame starts a decoding.
bool ParserSaysKey(const AVCodecParserContext* parser) {
    return parser->key_frame == 1 || (parser->key_frame == -1 && parser->pict_type == AV_PICTURE_TYPE_I);
}

}  // namespace

struct FrameAssembly::Stream {
    const AVStream* stream = nullptr;
    Handling handling = Handling::kAsIs;
    // Video: reads a complete frame's headers. Others: cuts the frames.
    ParserPtr parser;
    // What the parser learns of the stream (frame rate, sample rate).
    CodecContextPtr codec;
    MpegVideoFrames frames;
    // Where the stream's decoding time has got to, and the last reference
    // picture's pts and duration, as libavformat keeps them.
    int64_t next_dts = AV_NOPTS_VALUE;
    int64_t last_reference_pts = AV_NOPTS_VALUE;
    int64_t last_reference_duration = 0;
    // libavformat's check of video whose pts serves as dts: when that dts
    // runs backwards more often than not, it is left out.
    int64_t last_order_dts = AV_NOPTS_VALUE;
    int ordered = 0, misordered = 0;

    void CheckDtsOrder(AVPacket* frame) {
        if (frame->dts == AV_NOPTS_VALUE) return;
        if (frame->dts == frame->pts && last_order_dts != AV_NOPTS_VALUE) {
            (last_order_dts <= frame->dts ? ordered : misordered)++;
            if (ordered + misordered > 250) {
                ordered >>= 1;
                misordered >>= 1;
            }
        }
        last_order_dts = frame->dts;
        if (ordered < 8 * misordered && frame->dts == frame->pts) frame->dts = AV_NOPTS_VALUE;
    }

    bool NewParser() {
        parser.reset(av_parser_init(stream->codecpar->codec_id));
        if (!parser) return false;
        if (handling == Handling::kVideo) parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        return true;
    }
};

FrameAssembly::FrameAssembly(AVFormatContext* ctx) : input(ctx) {}
FrameAssembly::~FrameAssembly() = default;

std::unique_ptr<FrameAssembly> FrameAssembly::Start(AVFormatContext* input) {
    if (!Suits(input)) return nullptr;
    std::unique_ptr<FrameAssembly> assembly(new (std::nothrow) FrameAssembly(input));
    if (!assembly) return nullptr;
    try {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            auto stream = std::make_unique<Stream>();
            stream->stream = input->streams[i];
            const AVCodecParameters* codec = stream->stream->codecpar;
            // Streams without a parser are not parsed by libavformat either.
            const bool video = codec->codec_type == AVMEDIA_TYPE_VIDEO;
            stream->handling = video ? Handling::kVideo : Handling::kParsed;
            if (!stream->NewParser()) {
                if (video) return nullptr;
                stream->handling = Handling::kAsIs;
            }
            if (stream->handling != Handling::kAsIs) {
                stream->codec.reset(avcodec_alloc_context3(nullptr));
                if (!stream->codec || avcodec_parameters_to_context(stream->codec.get(), codec) < 0)
                    return nullptr;
                stream->codec->framerate = stream->stream->r_frame_rate;
            }
            assembly->streams.push_back(std::move(stream));
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    input->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    // The packets read ahead were parsed: they go, and reading starts again.
    const int rewound = av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE);
    if (rewound < 0) assembly->failure = rewound;
    return assembly;
}

void FrameAssembly::Restart() {
    ready.clear();
    for (auto& stream : streams) {
        stream->frames.Reset();
        if (stream->handling != Handling::kAsIs && !stream->NewParser()) failure = AVERROR(ENOMEM);
        stream->next_dts = AV_NOPTS_VALUE;
        stream->last_reference_pts = AV_NOPTS_VALUE;
        stream->last_order_dts = AV_NOPTS_VALUE;
    }
}

int FrameAssembly::ReadFrame(AVPacket* packet) {
    for (;;) {
        if (!ready.empty()) {
            av_packet_move_ref(packet, ready.front().get());
            ready.pop_front();
            return 0;
        }
        if (failure != 0) return failure;
        PacketPtr piece(av_packet_alloc());
        if (!piece) return AVERROR(ENOMEM);
        const int code = av_read_frame(input, piece.get());
        if (code == AVERROR(EAGAIN)) return code;
        // As libavformat: what the flush gives goes out in the code's place;
        // the next read meets the end or the error again, or reads on.
        if (code < 0) {
            if (!Flush()) return AVERROR(ENOMEM);
            if (ready.empty()) return code;
            continue;
        }
        if (!Take(std::move(piece))) return AVERROR(ENOMEM);
    }
}

bool FrameAssembly::Take(PacketPtr piece) {
    const int index = piece->stream_index;
    if (index < 0 || size_t(index) >= streams.size()) {  // a stream added while reading
        ready.push_back(std::move(piece));
        return true;
    }
    Stream& stream = *streams[size_t(index)];
    switch (stream.handling) {
        case Handling::kVideo:
            if (!stream.frames.Push(std::move(piece), assembled)) return false;
            TimeVideo(stream, assembled);
            return true;
        case Handling::kParsed:
            return Parse(stream, std::move(piece), false);
        case Handling::kAsIs:
            break;
    }
    if (piece->duration <= 0 && stream.stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        piece->duration = Ticks(av_get_audio_frame_duration2(stream.stream->codecpar, piece->size),
                                stream.stream->codecpar->sample_rate, stream.stream->time_base);
    CarryUndelayed(piece.get(), stream.next_dts);
    if (StartsDecoding(stream.stream)) piece->flags |= AV_PKT_FLAG_KEY;
    ready.push_back(std::move(piece));
    return true;
}

// The end of the input, or damage: what the streams hold goes out, and
// their parsers start anew.
bool FrameAssembly::Flush() {
    for (auto& stream : streams) {
        if (stream->handling == Handling::kVideo) {
            if (!stream->frames.Flush(assembled)) return false;
            TimeVideo(*stream, assembled);
        }
        if (stream->handling == Handling::kParsed && !(Parse(*stream, nullptr, true) && stream->NewParser()))
            return false;
    }
    return true;
}

// Cuts the piece into frames with the stream's parser, as libavformat does,
// and times them as it times parsed audio and other streams shown as they
// are decoded. With `flush`, the parser gives up what it holds.
bool FrameAssembly::Parse(Stream& stream, PacketPtr piece, bool flush) {
    const uint8_t* data = flush ? nullptr : piece->data;
    int size = flush ? 0 : piece->size;
    int64_t pts = flush ? AV_NOPTS_VALUE : piece->pts;
    int64_t dts = flush ? AV_NOPTS_VALUE : piece->dts;
    int64_t pos = flush ? -1 : piece->pos;
    bool first = true;
    bool got = flush;
    while (size > 0 || (flush && got)) {
        uint8_t* out = nullptr;
        int out_size = 0;
        const int used = av_parser_parse2(stream.parser.get(), stream.codec.get(), &out, &out_size, data, size,
                                          pts, dts, pos);
        pts = dts = AV_NOPTS_VALUE;
        pos = -1;
        if (used > 0) {
            data += used;
            size -= used;
        }
        got = out_size > 0;
        if (!got) {
            if (used <= 0) break;
            continue;
        }
        PacketPtr frame = CutFrame(piece.get(), out, out_size, first);
        if (!frame) return false;
        first = false;
        TimeParsed(stream, frame.get(), piece.get());
        ready.push_back(std::move(frame));
    }
    return true;
}

// A frame the parser cut from `piece` (null when flushing): a reference
// into the piece where it starts the piece, else a copy. The piece's side
// data goes with the first frame cut from it.
PacketPtr FrameAssembly::CutFrame(const AVPacket* piece, const uint8_t* out, int out_size, bool first) {
    PacketPtr frame(av_packet_alloc());
    if (!frame) return nullptr;
    if (piece && piece->buf && out == piece->data) {
        frame->buf = av_buffer_ref(piece->buf);
        if (!frame->buf) return nullptr;
        frame->data = piece->data;
        frame->size = out_size;
    } else {
        if (av_new_packet(frame.get(), out_size) < 0) return nullptr;
        std::memcpy(frame->data, out, size_t(out_size));
    }
    if (piece && first && av_packet_copy_props(frame.get(), piece) < 0) return nullptr;
    return frame;
}

// As libavformat times a parsed frame of a stream shown as it is decoded.
void FrameAssembly::TimeParsed(Stream& stream, AVPacket* frame, const AVPacket* piece) {
    const AVStream* st = stream.stream;
    const AVCodecParserContext* parser = stream.parser.get();
    const int sample_rate = stream.codec->sample_rate;
    const bool audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    frame->stream_index = st->index;
    frame->pts = parser->pts;
    frame->dts = parser->dts;
    frame->pos = parser->pos;
    frame->duration =
        audio && sample_rate > 0
            ? av_rescale_q_rnd(parser->duration, AVRational{1, sample_rate}, st->time_base, AV_ROUND_DOWN)
            : 0;
    frame->flags = piece ? piece->flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT) : 0;
    const bool key = ParserSaysKey(parser) || (parser->key_frame == -1 && parser->pict_type == AV_PICTURE_TYPE_NONE &&
                                               piece && (piece->flags & AV_PKT_FLAG_KEY));
    if (key || StartsDecoding(st)) frame->flags |= AV_PKT_FLAG_KEY;
    if (frame->duration <= 0 && audio)
        frame->duration = Ticks(av_get_audio_frame_duration(stream.codec.get(), frame->size), sample_rate,
                                st->time_base);
    CarryUndelayed(frame, stream.next_dts);
}

// Reads each assembled frame's headers with FFmpeg's parser, told that the
// frames are complete, and times the frame as libavformat times a parsed one.
void FrameAssembly::TimeVideo(Stream& stream, std::deque<AssembledFrame>& frames) {
    while (!frames.empty()) {
        AssembledFrame frame = std::move(frames.front());
        frames.pop_front();
        ReadVideoHeaders(stream, frame.packet.get());
        TimeAsParsed(stream, frame);
        ready.push_back(std::move(frame.packet));
    }
}

// The picture type (key frames, B pictures) and the duration: MPEG-1/2
// count a frame in two ticks of the frame rate, and a frame that repeats a
// field lasts longer.
void FrameAssembly::ReadVideoHeaders(Stream& stream, AVPacket* frame) {
    uint8_t* out = nullptr;
    int out_size = 0;
    AVCodecParserContext* parser = stream.parser.get();
    AVCodecContext* codec = stream.codec.get();
    av_parser_parse2(parser, codec, &out, &out_size, frame->data, frame->size, frame->pts, frame->dts, frame->pos);
    if (ParserSaysKey(parser)) frame->flags |= AV_PKT_FLAG_KEY;
    if (parser->pict_type == AV_PICTURE_TYPE_B && codec->has_b_frames == 0) codec->has_b_frames = 1;
    const AVRational rate = codec->framerate;
    if (rate.num <= 0 || rate.den <= 0) return;
    int num = 0, den = 0;
    const int fields = parser->repeat_pict > 0 ? 2 : 1;
    av_reduce(&num, &den, rate.den, int64_t(rate.num) * fields, INT_MAX);
    if (parser->repeat_pict > 0) av_reduce(&num, &den, int64_t(num) * (1 + parser->repeat_pict), den, INT_MAX);
    frame->duration = Ticks(num, den, stream.stream->time_base);
}

// libavformat's timing at a decoder delay of up to one picture: a reference
// picture's missing dts is the pts of the reference picture before it, a B
// picture is shown as it is decoded, and a time the stream left out is
// carried on.
void FrameAssembly::TimeAsParsed(Stream& stream, AssembledFrame& assembled) {
    AVPacket* frame = assembled.packet.get();
    stream.CheckDtsOrder(frame);
    const int delay = stream.codec->has_b_frames;
    bool delayed = delay > 0 && stream.parser->pict_type != AV_PICTURE_TYPE_B;
    // A reference picture whose only time is its pts cannot be decoded then.
    if (delay == 1 && delayed && frame->dts == frame->pts) frame->dts = AV_NOPTS_VALUE;
    if (frame->pts != AV_NOPTS_VALUE && frame->dts != AV_NOPTS_VALUE && frame->pts > frame->dts) delayed = true;
    if (delay > 1) {
        FollowDts(frame, stream.next_dts);
        return;
    }
    if (!delayed) {
        CarryUndelayed(frame, stream.next_dts);
        return;
    }
    if (frame->dts == AV_NOPTS_VALUE) frame->dts = stream.last_reference_pts;
    if (frame->dts == AV_NOPTS_VALUE) frame->dts = stream.next_dts;
    if (stream.last_reference_duration == 0) stream.last_reference_duration = frame->duration;
    if (frame->dts != AV_NOPTS_VALUE) stream.next_dts = frame->dts + stream.last_reference_duration;
    // Without pts: the dts of the piece that completed it, where that
    // follows on from this one.
    const int64_t next_pts = assembled.next_pts, next_dts = assembled.next_dts;
    if (frame->dts != AV_NOPTS_VALUE && frame->pts == AV_NOPTS_VALUE && stream.last_reference_duration > 0 &&
        uint64_t(stream.next_dts) - uint64_t(next_dts) + 1 <= 2 && next_dts != next_pts &&
        next_pts != AV_NOPTS_VALUE)
        frame->pts = next_dts;
    stream.last_reference_duration = frame->duration;
    stream.last_reference_pts = frame->pts;
    FollowDts(frame, stream.next_dts);
}

}  // namespace kerf
