#include "clock_jumps.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "av_handles.h"
#include "media_probe.h"

namespace kerfcut {

namespace {

// The stream the component times the cut by: the last video stream that
// is not cover art, else the last audio stream; -1 without either.
int TimingStream(const AVFormatContext* input) {
    int video = -1, audio = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video = int(i);
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = int(i);
    }
    return video >= 0 ? video : audio;
}

// The file opened to read packet headers only: no parser splits or joins
// packets, nothing missing is filled in.
kerf::InputContextPtr OpenForScan(const std::string& path) {
    AVFormatContext* input = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "fflags", "+nofillin+noparse", 0);
    const int rc = avformat_open_input(&input, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    return rc < 0 ? nullptr : kerf::InputContextPtr(input);
}

// A step of a clock that counts `bits` bits, taken as the shorter way round.
int64_t ShorterWayRound(int64_t step, int bits) {
    if (bits <= 0 || bits >= 63) return step;
    const int64_t wrap = int64_t(1) << bits;
    step = ((step % wrap) + wrap) % wrap;
    return step > wrap / 2 ? step - wrap : step;
}

// Pictures that follow the first one after a jump in decoding order and
// may be shown before it (B pictures).
constexpr int kReorderWindow = 8;

class JumpScanner {
public:
    JumpScanner(const AVStream* stream)
        : time_base_(av_q2d(stream->time_base)),
          start_(stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time),
          wrap_bits_(stream->pts_wrap_bits) {}

    void Add(const AVPacket* packet) {
        const int64_t decoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (decoded == AV_NOPTS_VALUE) return;
        const double shown = FileClock(packet->pts != AV_NOPTS_VALUE ? packet->pts : decoded);
        if (previous_ != AV_NOPTS_VALUE) {
            const int64_t step = decoded - previous_;
            const double seconds = double(step) * time_base_;
            if (seconds < -kBackSeconds || seconds > kForwardSeconds) {
                const double by = double(ShorterWayRound(step, wrap_bits_) - usual_step_) * time_base_;
                jumps_.push_back({latest_shown_, shown, by, packet->pos});
                following_ = kReorderWindow;
                latest_shown_ = shown;
            } else if (step > 0) {
                usual_step_ = step;
            }
        }
        if (following_ > 0) {
            jumps_.back().after = std::min(jumps_.back().after, shown);
            --following_;
        }
        latest_shown_ = std::max(latest_shown_, shown);
        previous_ = decoded;
    }

    std::vector<ClockJump> Jumps() const { return jumps_; }

private:
    double FileClock(int64_t ticks) const { return double(ticks - start_) * time_base_; }

    const double time_base_;
    const int64_t start_;
    const int wrap_bits_;
    int64_t previous_ = AV_NOPTS_VALUE;
    int64_t usual_step_ = 0;
    double latest_shown_ = 0.0;
    int following_ = 0;
    std::vector<ClockJump> jumps_;
};

std::string Seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", t);
    return text;
}

std::string AtByte(const ClockJump& jump) {
    return jump.byte >= 0 ? " (at byte " + std::to_string(jump.byte) + ")" : "";
}

constexpr size_t kJumpsNamed = 5;

// Sampling: at most kMaxSamples samples, kSampleSpacing bytes apart or
// more, each read within kSampleBytes; a stretch is read whole when its
// clock moves kPaceSlack times the usual stretch's and kForwardSeconds more.
constexpr int64_t kMaxSamples = 512;
constexpr int64_t kSampleSpacing = 64 * 1024;
constexpr int64_t kSampleBytes = 1024 * 1024;
constexpr double kPaceSlack = 4.0;

// The packets of `index` from byte `from` on (the start of the file for
// 0), until one of them lies at or past byte `until` (-1: the end).
std::vector<ClockJump> ScanStretch(AVFormatContext* scan, const AVStream* stream, int index,
                                   int64_t from, int64_t until) {
    if (from > 0 && av_seek_frame(scan, -1, from, AVSEEK_FLAG_BYTE) < 0) return {};
    JumpScanner scanner(stream);
    const kerf::PacketPtr packet(av_packet_alloc());
    if (!packet) return {};
    // A file that cannot be read to its end gives the jumps seen so far.
    while (av_read_frame(scan, packet.get()) >= 0) {
        AVStream* read = scan->streams[packet->stream_index];
        const bool timing = packet->stream_index == index && read->codecpar->codec_id == stream->codecpar->codec_id;
        const bool past = until >= 0 && packet->pos >= until;
        if (timing) scanner.Add(packet.get());
        if (!timing) read->discard = AVDISCARD_ALL;  // the demuxer skips its packets from now on
        av_packet_unref(packet.get());
        if (timing && past) break;
    }
    return scanner.Jumps();
}

struct Sample {
    int64_t byte;
    double seconds;  // of the first timed packet of the stream read from there
};

// The time of the first packet of `index` read from byte `from`, within
// kSampleBytes; none when there is none.
std::optional<double> SampleAt(AVFormatContext* scan, const AVStream* stream, int index, int64_t from) {
    if (av_seek_frame(scan, -1, from, AVSEEK_FLAG_BYTE) < 0) return std::nullopt;
    const kerf::PacketPtr packet(av_packet_alloc());
    if (!packet) return std::nullopt;
    while (av_read_frame(scan, packet.get()) >= 0) {
        const int64_t decoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const bool timing = packet->stream_index == index && decoded != AV_NOPTS_VALUE;
        const int64_t pos = packet->pos;
        av_packet_unref(packet.get());
        if (timing) return double(decoded) * av_q2d(stream->time_base);
        if (pos >= 0 && pos - from > kSampleBytes) break;
    }
    return std::nullopt;
}

// Samples the clock at evenly spaced bytes and reads every packet only of
// the stretches between two samples whose times step back, or forward by
// far more than the file's usual pace.
std::vector<ClockJump> SampledScan(AVFormatContext* scan, const AVStream* stream, int index, int64_t size) {
    const int64_t stretches = std::clamp<int64_t>(size / kSampleSpacing, 2, kMaxSamples);
    std::vector<Sample> samples;
    for (int64_t i = 0; i <= stretches; ++i) {
        const int64_t byte = std::min(size - 1, size * i / stretches);
        if (const auto seconds = SampleAt(scan, stream, index, byte)) samples.push_back({byte, *seconds});
    }
    std::vector<double> spans;
    for (size_t i = 1; i < samples.size(); ++i) spans.push_back(samples[i].seconds - samples[i - 1].seconds);
    if (spans.empty()) return {};
    std::vector<double> sorted = spans;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double usual = std::max(0.0, sorted[sorted.size() / 2]);
    std::vector<ClockJump> jumps;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (spans[i] >= -kBackSeconds && spans[i] <= kForwardSeconds + kPaceSlack * usual) continue;
        for (const ClockJump& jump :
             ScanStretch(scan, stream, index, samples[i].byte, samples[i + 1].byte + kSampleBytes))
            if (jumps.empty() || jump.byte != jumps.back().byte) jumps.push_back(jump);
    }
    return jumps;
}

}  // namespace

std::vector<ClockJump> FindClockJumps(const std::string& path, int64_t whole_scan_bytes) {
    // The stream and its start as the component sees them, after analysis.
    const kerf::InputContextPtr probed = OpenMedia(path);
    if (!probed || !(probed->iformat->flags & AVFMT_TS_DISCONT)) return {};
    const int index = TimingStream(probed.get());
    const kerf::InputContextPtr scan = index >= 0 ? OpenForScan(path) : nullptr;
    if (!scan) return {};
    const AVStream* stream = probed->streams[index];
    const int64_t size = avio_size(scan->pb);
    if (size <= whole_scan_bytes || (scan->iformat->flags & AVFMT_NO_BYTE_SEEK))
        return ScanStretch(scan.get(), stream, index, 0, -1);
    return SampledScan(scan.get(), stream, index, size);
}

std::vector<std::string> ClockJumpWarnings(const std::string& path) {
    const std::vector<ClockJump> jumps = FindClockJumps(path);
    std::vector<std::string> warnings;
    for (size_t i = 0; i < jumps.size() && i < kJumpsNamed; ++i) {
        const ClockJump& jump = jumps[i];
        warnings.push_back("'" + path + "': the clock jumps by " + (jump.by > 0 ? "+" : "") + Seconds(jump.by) +
                           " after " + Seconds(jump.before) + " of the file's time" + AtByte(jump) +
                           ", as where two recordings were joined; cut times after it are reckoned on "
                           "the file's clock, which reads " +
                           Seconds(jump.after) + " at the next picture");
    }
    if (jumps.size() > kJumpsNamed)
        warnings.push_back("'" + path + "': the clock jumps " + std::to_string(jumps.size() - kJumpsNamed) +
                           " more times, the last after " + Seconds(jumps.back().before) +
                           " of the file's time" + AtByte(jumps.back()));
    return warnings;
}

}  // namespace kerfcut
