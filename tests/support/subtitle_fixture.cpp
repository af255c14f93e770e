/*
 * Draws small two-coloured bitmaps, encodes them as DVB subtitles and muxes them into a Matroska
 * file, all in process through libavcodec and libavformat. DvbSubtitleFixture looks for a finished
 * file first and otherwise has WriteSubtitleFile write one under a private name. That function
 * opens one encoder, writes the header, then encodes and writes one caption for each second before
 * the trailer. Failures travel up as null or false and become a test failure only at the top.
 */
#include "subtitle_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "av_handles.h"
#include "media_fixtures.h"

namespace kerf::test {
namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr int kCaptionWidth = 64, kCaptionHeight = 16;
constexpr uint32_t kDisplayMs = 500;

CodecContextPtr OpenEncoder() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
    if (!codec) return nullptr;
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder) return nullptr;
    encoder->width = kWidth;
    encoder->height = kHeight;
    // Microsecond units, matching the AV_TIME_BASE scale of the caption's pts.
    encoder->time_base = AV_TIME_BASE_Q;
    encoder->thread_count = 1;
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return nullptr;
    return encoder;
}

// One caption: a two-coloured bar, its colour split moving with `second`.
PacketPtr EncodeCaption(AVCodecContext* encoder, int second, AVRational time_base) {
    std::vector<uint8_t> bitmap(size_t(kCaptionWidth * kCaptionHeight));
    // Each second moves the split by 8 columns: at second 3, columns 0 to 23 take colour 1 and the
    // other 40 colour 2. Second 0 is all colour 2, and from second 8 on the bar is all colour 1,
    // so later captions look alike.
    for (int y = 0; y < kCaptionHeight; ++y)
        for (int x = 0; x < kCaptionWidth; ++x)
            bitmap[size_t(y * kCaptionWidth + x)] = uint8_t(x < second * 8 ? 1 : 2);
    // Entries are ARGB with alpha in the top byte: index 0 is fully transparent, the others
    // opaque.
    uint32_t palette[4] = {0x00000000, 0xffffffff, 0xff2040c0, 0xff000000};
    AVSubtitleRect rect{};
    // Centred at x = (320 - 64) / 2 = 128; y = 240 - 32 = 208 leaves 16 rows free below the
    // caption.
    rect.x = (kWidth - kCaptionWidth) / 2;
    rect.y = kHeight - 2 * kCaptionHeight;
    rect.w = kCaptionWidth;
    rect.h = kCaptionHeight;
    rect.nb_colors = 4;
    rect.type = SUBTITLE_BITMAP;
    // The rectangle borrows the local bitmap and palette, so it must not be kept past the encode
    // call nor freed by libavcodec.
    rect.data[0] = bitmap.data();
    rect.linesize[0] = kCaptionWidth;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    rect.linesize[1] = 4 * 4;
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle subtitle{};
    subtitle.end_display_time = kDisplayMs;
    subtitle.num_rects = 1;
    subtitle.rects = rects;
    subtitle.pts = int64_t(second) * AV_TIME_BASE;

    std::vector<uint8_t> buffer(64 * 1024);
    const int size = avcodec_encode_subtitle(encoder, buffer.data(), int(buffer.size()), &subtitle);
    PacketPtr packet(av_packet_alloc());
    if (size <= 0 || !packet || av_new_packet(packet.get(), size) < 0) return nullptr;
    std::copy(buffer.begin(), buffer.begin() + size, packet->data);
    // In the stream's time base of 1/1000, second 3 goes from 3000000 to 3000 and the duration is
    // 500.
    packet->pts = packet->dts = av_rescale_q(subtitle.pts, AV_TIME_BASE_Q, time_base);
    packet->duration = av_rescale_q(kDisplayMs, AVRational{1, 1000}, time_base);
    packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

bool WriteSubtitleFile(const std::string& path, int seconds) {
    CodecContextPtr encoder = OpenEncoder();
    AVFormatContext* ctx = nullptr;
    if (!encoder || avformat_alloc_output_context2(&ctx, nullptr, "matroska", path.c_str()) < 0)
        return false;
    // The handle takes over the context here, ahead of the early returns below; ctx stays as a
    // plain alias.
    OutputContextPtr output(ctx);
    ctx->flags |= AVFMT_FLAG_BITEXACT;  // no random identifiers
    AVStream* stream = avformat_new_stream(ctx, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        return false;
    // This is a request that the muxer may change while writing the header, so the loop passes on
    // stream->time_base as it stands afterwards.
    stream->time_base = AVRational{1, 1000};
    if (avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(ctx, nullptr) < 0)
        return false;
    for (int second = 0; second < seconds; ++second) {
        PacketPtr packet = EncodeCaption(encoder.get(), second, stream->time_base);
        // The write takes over the packet's data even when it fails; the handle still frees the
        // emptied packet itself.
        if (!packet || av_interleaved_write_frame(ctx, packet.get()) < 0) return false;
    }
    return av_write_trailer(ctx) >= 0;
}

}  // namespace

std::string DvbSubtitleFixture(const std::string& name, int seconds) {
    const std::string path = TempDir() + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    // Written under a private name, then renamed, as Fixture() does.
    const std::string partial = TempDir() + "/.partial-" + std::to_string(getpid()) + "-" + name;
    // The muxer is chosen by name, so the private file needs no particular extension.
    if (!WriteSubtitleFile(partial, seconds)) {
        ADD_FAILURE() << "could not write the subtitle fixture " << name;
        std::remove(partial.c_str());
        return "";
    }
    std::rename(partial.c_str(), path.c_str());
    return path;
}

}  // namespace kerf::test
