// Open: analyses the input and prepares the complete output, so that Save
// only has to open the output file, write the header and start the worker.
// Also the properties of the opened input and the release of everything
// Open builds.

#include "cutter.h"
#include "media_file_name.h"
#include "media_rules.h"
#include "packet_scheduler.h"
#include "output_stream.h"
#include "reading_filters.h"
#include "sequence_header.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace kerf {
namespace {

// Capacity of a re-encoded audio stream's sample FIFO, in bytes.
constexpr int32_t kSampleFifoCapacity = 0x40000;
// The file-level metadata carried over to the output.
constexpr const char* kMetadataKeys[] = {"title",  "author", "artist", "copyright", "comment",
                                         "album",  "genre",  "date",   "year",      "track"};
// A stream's metadata carried over: what a player offers the tracks by, and
// an attachment's (a font's) name and type, without which the Matroska
// muxer refuses the header.
constexpr const char* kStreamMetadataKeys[] = {"language", "title", "filename", "mimetype"};
// A program's (a transport stream's service's) metadata carried over.
constexpr const char* kProgramMetadataKeys[] = {"service_name", "service_provider"};

// The muxing delays: how far ahead of the clock a program stream muxer
// starts (its preload) and how far any muxer may hold packets back. The
// delay is 0.7 s as the single-precision value 0.7f holds it, truncated to
// whole microseconds, so that outputs keep their bytes.
constexpr int64_t kMuxPreloadMicroseconds = 500000;
constexpr int kMuxMaxDelayMicroseconds = 699999;

bool IsValid(AVRational q) { return q.num > 0 && q.den > 0; }

// The input context's codec time base: current decoders no longer fill it,
// so it is set to what the codec counts in, the frame period for video and
// the sample period for audio.
void SetCodecTimeBase(AVCodecContext* in_codec, const AVStream* stream) {
    if (in_codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVRational rate =
            IsValid(stream->r_frame_rate) ? stream->r_frame_rate : stream->avg_frame_rate;
        if (IsValid(rate)) in_codec->time_base = av_inv_q(rate);
    } else if (in_codec->codec_type == AVMEDIA_TYPE_AUDIO && in_codec->sample_rate > 0) {
        in_codec->time_base = AVRational{1, in_codec->sample_rate};
    }
}

// The input stream's codec context, made from its parameters.
CodecContextPtr MakeInputCodec(const AVStream* stream) {
    CodecContextPtr in_codec(avcodec_alloc_context3(nullptr));
    if (!in_codec || avcodec_parameters_to_context(in_codec.get(), stream->codecpar) < 0)
        return nullptr;
    in_codec->pkt_timebase = stream->time_base;
    SetCodecTimeBase(in_codec.get(), stream);
    ReadBufferModel(in_codec.get(), stream);
    return in_codec;
}

template <size_t N>
bool CopyMetadata(const AVDictionary* from, AVDictionary** to, const char* const (&keys)[N]) {
    for (const char* key : keys) {
        const AVDictionaryEntry* entry = av_dict_get(from, key, nullptr, 0);
        if (entry && av_dict_set(to, entry->key, entry->value, 0) < 0) return false;
    }
    return true;
}

bool InSomeProgram(const AVFormatContext* ctx, unsigned stream_index) {
    for (unsigned p = 0; p < ctx->nb_programs; ++p) {
        const AVProgram* program = ctx->programs[p];
        for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
            if (program->stream_index[k] == stream_index) return true;
    }
    return false;
}

// The input's programs (a transport stream's services) with their numbers,
// names and streams; output_index maps an input stream to its output stream
// (-1 for one left out). The transport stream muxer lists a stream only in
// the programs that name it, so a stream that the input listed in none
// joins the first.
bool CopyPrograms(const AVFormatContext* input, AVFormatContext* output,
                  const std::vector<std::unique_ptr<StreamMapEntry>>& stream_map) {
    for (unsigned p = 0; p < input->nb_programs; ++p) {
        const AVProgram* from = input->programs[p];
        AVProgram* to = av_new_program(output, from->id);
        if (!to || !CopyMetadata(from->metadata, &to->metadata, kProgramMetadataKeys))
            return false;
        for (unsigned k = 0; k < from->nb_stream_indexes; ++k) {
            const int written = stream_map[from->stream_index[k]]->output_index;
            if (written >= 0) av_program_add_stream_index(output, from->id, unsigned(written));
        }
    }
    if (output->nb_programs == 0) return true;
    const int first = output->programs[0]->id;
    for (unsigned i = 0; i < output->nb_streams; ++i)
        if (!InSomeProgram(output, i)) av_program_add_stream_index(output, first, i);
    return true;
}

// The first video stream of the input's first programme (a transport
// stream that carries several services), -1 when there is none: its
// frames are the grid and its time the progress, so the main service
// drives the cut whatever the order of the streams.
int FirstProgrammeVideo(const AVFormatContext* input) {
    if (input->nb_programs == 0) return -1;
    const AVProgram* programme = input->programs[0];
    for (unsigned i = 0; i < programme->nb_stream_indexes; ++i) {
        const unsigned index = programme->stream_index[i];
        if (index >= input->nb_streams) continue;
        const AVStream* stream = input->streams[index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(index);
    }
    return -1;
}

}  // namespace

CutError Cutter::OpenCut(const std::string& file_name, bool name_read) {
    Held state(state_lock);
    ReleaseAll();  // whatever Close left, Open starts from Empty
    video_index = -1;
    audio_index = -1;
    problem = CutError{};
    bool prepared = false;
    try {
        prepared = name_read && OpenInput(file_name) && PrepareOutput(file_name);
    } catch (...) {
        // Nothing may leave an interface operation; what the code can raise
        // is std::bad_alloc.
        prepared = false;
    }
    if (prepared) return problem;
    ReleaseAll();
    if (!problem.Failed()) Problem(CutStage::kOutOfMemory);
    return problem;
}

bool Cutter::Problem(CutStage stage, std::string detail, int averror) {
    if (!problem.Failed()) problem = CutError{stage, averror, std::move(detail)};
    return false;
}

// Opens and analyses the input as a local file (no other protocol may be
// reached through the name) and finds its last video and audio streams;
// in a transport stream with several services, the video is the first
// service's. An attached picture (cover art) is no video to cut. On
// failure `problem` says why. Bytes that only resemble a format (a text
// file taken for some raw format at the lowest score) show no streams one
// can read: their format counts as not recognised.
bool Cutter::OpenInput(const std::string& file_name) {
    if (file_name.empty()) return Problem(CutStage::kCheckingName, "the file name is empty");
    const MediaFileName read = ReadMediaFileName(file_name);
    if (!read.IsLocalFile())
        return Problem(CutStage::kCheckingName,
                       "it is not a local file name (it names the protocol '" + read.protocol + "')");
    if (IsPipeOrSocket(file_name.c_str()))
        return Problem(CutStage::kCheckingName, "it is a pipe or a socket, not a file");
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return false;
    if (av_opt_set(ctx, "protocol_whitelist", "file", 0) < 0) {
        avformat_free_context(ctx);
        return false;
    }
    // On failure avformat_open_input frees the context itself.
    const int opened = avformat_open_input(&ctx, file_name.c_str(), nullptr, nullptr);
    if (opened < 0) return Problem(CutStage::kOpeningInput, {}, opened);
    input_ctx.reset(ctx);
    const bool guessed = ctx->probe_score <= AVPROBE_SCORE_RETRY;
    const int analysed = avformat_find_stream_info(ctx, nullptr);
    if (analysed < 0 && guessed) return Problem(CutStage::kOpeningInput, {}, AVERROR_INVALIDDATA);
    if (analysed < 0) return Problem(CutStage::kReadingStreams, {}, analysed);
    if (!ctx->iformat) return Problem(CutStage::kOpeningInput, {}, AVERROR_INVALIDDATA);
    if (!FilterStreamParameters(ctx)) return false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        const bool attached_picture = ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC;
        if (type == AVMEDIA_TYPE_VIDEO && !attached_picture) video_index = int(i);
        if (type == AVMEDIA_TYPE_AUDIO) audio_index = int(i);
    }
    const int first_programme_video = FirstProgrammeVideo(ctx);
    if (first_programme_video != -1) video_index = first_programme_video;
    if (video_index == -1 && audio_index == -1 && guessed)
        return Problem(CutStage::kOpeningInput, {}, AVERROR_INVALIDDATA);
    if (video_index == -1 && audio_index == -1)
        return Problem(CutStage::kFindingStreams, "it has no audio or video stream");
    return true;
}

// Builds the output context: container, muxing delays, metadata and one
// output stream per input stream.
bool Cutter::PrepareOutput(const std::string& file_name) {
    const AVOutputFormat* format =
        OutputFormatFor(input_ctx.get(), video_index, audio_index, file_name.c_str());
    if (!format)
        return Problem(CutStage::kChoosingContainer,
                       std::string("no container can be written for its format ") +
                           input_ctx->iformat->name + " or for the file's extension");
    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, format, nullptr, nullptr) < 0 || !ctx) return false;
    output_ctx.reset(ctx);
    // Only the MPEG program stream muxers have a preload; others ignore it.
    if (ctx->priv_data) av_opt_set_int(ctx->priv_data, "preload", kMuxPreloadMicroseconds, 0);
    ctx->max_delay = kMuxMaxDelayMicroseconds;
    // The muxer waits for a sparse or ended stream no longer than the
    // scheduler does: memory stays flat whatever the streams.
    ctx->max_interleave_delta = PacketScheduler::kMaxWaitMicroseconds;
    if (!CopyMetadata(input_ctx->metadata, &ctx->metadata, kMetadataKeys)) return false;
    for (unsigned i = 0; i < input_ctx->nb_streams; ++i)
        if (!AddOutputStream(i)) return false;
    for (unsigned i = 0; i < input_ctx->nb_streams; ++i)
        if (!AddStreamPart(i)) return false;
    return CopyPrograms(input_ctx.get(), ctx, stream_map);
}

// Creates the output stream for input stream `index` with its map entry,
// prepares its codec contexts and records whether it can be re-encoded.
bool Cutter::AddOutputStream(unsigned index) {
    const AVStream* in_stream = input_ctx->streams[index];
    stream_map.push_back(std::make_unique<StreamMapEntry>());
    StreamMapEntry& entry = *stream_map.back();
    if (!WhyLeftOut(output_ctx->oformat, in_stream->codecpar->codec_type).empty()) {
        entry.mode = kModeLeftOut;
        entry.output_index = -1;
        return true;
    }
    entry.output_index = int(output_ctx->nb_streams);
    AVStream* out_stream = avformat_new_stream(output_ctx.get(), nullptr);
    if (!out_stream) return false;
    out_stream->id = entry.output_index;
    // Language, title and disposition (default, forced, hearing impaired,
    // ...) let a player offer the right tracks.
    if (!CopyMetadata(in_stream->metadata, &out_stream->metadata, kStreamMetadataKeys))
        return false;
    out_stream->disposition = in_stream->disposition;

    entry.in_codec = MakeInputCodec(in_stream);
    entry.out_codec.reset(avcodec_alloc_context3(nullptr));
    if (!entry.in_codec || !entry.out_codec) return false;
    AVCodecContext* out_codec = entry.out_codec.get();
    if (output_ctx->oformat->flags & AVFMT_GLOBALHEADER)
        out_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const bool attached_picture = in_stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    const int32_t result = SetupOutputStream(out_codec, entry.in_codec.get(),
                                             in_stream->time_base, input_ctx->iformat->name, attached_picture);
    if (result == kSetupFailed) {
        const std::string reason = WhyNotPrepared(in_stream, input_ctx->iformat->name);
        return Problem(CutStage::kPreparingStream,
                       !reason.empty() ? reason
                                       : "its stream " + std::to_string(index) + " (" +
                                             avcodec_get_name(in_stream->codecpar->codec_id) +
                                             ") cannot be prepared for cutting");
    }
    if (MuxerCallsExperimental(output_ctx->oformat->name, out_codec->codec_id))
        output_ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // The muxer reads the stream's own parameters (with its own copy of the
    // extradata) when the header is written.
    if (avcodec_parameters_from_context(out_stream->codecpar, out_codec) < 0) return false;
    out_stream->time_base = out_codec->time_base;
    if (result != kSetupReencode) {
        entry.mode = kModeCopyOnly;
        return true;
    }
    entry.mode = kModeReencode;
    return true;
}

// The part that writes stream `index`: every video stream has its cut-in
// treatment (a copy-only one keeps its decoding timeline there), a
// re-encoded audio stream its re-encoder. Video needs nothing more: its
// quantiser stays in the encoder context's global_quality, which the video
// re-encoder hands on with every picture.
bool Cutter::AddStreamPart(unsigned index) {
    StreamMapEntry& entry = *stream_map[index];
    video_parts.emplace_back();
    audio_parts.emplace_back();
    if (entry.mode == kModeLeftOut) return true;
    const AVStream* in_stream = input_ctx->streams[index];
    const AVStream* out_stream = output_ctx->streams[entry.output_index];
    const AVMediaType type = in_stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO)
        video_parts.back() = std::make_unique<VideoCutIn>(entry, in_stream, out_stream, muxer_sink);
    if (type != AVMEDIA_TYPE_AUDIO || entry.mode != kModeReencode) return true;
    audio_parts.back() =
        std::make_unique<AudioReencoder>(entry, in_stream, out_stream, muxer_sink, sample_times);
    return audio_parts.back()->Init(kSampleFifoCapacity);
}

// "stream 0 (dvd_nav_packet) is left out: the vob container cannot carry
// data streams", once for each such stream.
void Cutter::WarnAboutStreamsLeftOut() {
    for (size_t i = 0; i < stream_map.size(); ++i) {
        if (stream_map[i]->mode != kModeLeftOut) continue;
        const AVCodecParameters* codec = input_ctx->streams[i]->codecpar;
        run_status.Warn("stream " + std::to_string(i) + " (" + avcodec_get_name(codec->codec_id) +
                        ") is left out: " + WhyLeftOut(output_ctx->oformat, codec->codec_type));
    }
}

// Gives back everything Open built: the output (nothing is written), the
// stream map with its codec contexts and FIFOs, then the input.
void Cutter::ReleaseAll() {
    Held state(state_lock);
    video_parts.clear();
    audio_parts.clear();
    output_ctx.reset();
    stream_map.clear();
    stream_map.shrink_to_fit();
    input_ctx.reset();
}

double Cutter::Duration() {
    Held state(state_lock);
    return input_ctx ? double(input_ctx->duration) * 0.000001 : 0.0;
}

std::string Cutter::FormatName() {
    Held state(state_lock);
    return input_ctx && input_ctx->iformat ? input_ctx->iformat->name : "";
}

}  // namespace kerf
