/*
 * Builds the contact sheet in memory and writes it as a PNG. WritePreviewSheet opens the input
 * with PictureFinder, has SeamRows turn the cut list into four wanted times per row, then looks up
 * each picture and lets Sheet scale it into its tile. Every lookup positions the input again, by a
 * seek or by reopening, so lookups do not depend on their order. The sheet's pixels are one packed
 * RGB buffer that text, fills and pictures write into, and the file is created only after encoding
 * has succeeded.
 */
#include "preview_sheet.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "av_handles.h"
#include "bitmap_font.h"
#include "media_probe.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kerfcut {

namespace {

constexpr Rgb kBackground = {24, 24, 24};
constexpr Rgb kEmptyTile = {64, 64, 64};
constexpr Rgb kKeptText = {224, 224, 224};
constexpr Rgb kDeletedText = {255, 112, 96};

// Rounds to the nearest frame, so small timestamp errors do not shift the number: with a period of
// 0.04, both 1.0 and 1.01 give 25. Times before the grid give 0. The grid must have a period,
// since it is the divisor.
long FrameNumber(const FrameGrid& grid, double t) {
    return long(std::max(0.0, std::round((t - grid.first) / grid.period)));
}

std::string Seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

bool Refuse(std::string& error, const std::string& why) {
    error = why;
    return false;
}

struct SwsDeleter {
    void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// Decodes the video stream the component cuts at (the last one that is not
// cover art) and finds pictures by their time on MapTime's line.
class PictureFinder {
public:
    // Also serves as the rewind: SeekTo calls it again with the stored path, which replaces both
    // the input and the decoder. The stream index and origin are worked out anew each time.
    bool Open(const std::string& path, std::string& error) {
        path_ = path;
        input_ = OpenMedia(path);
        if (!input_) return Refuse(error, "the input cannot be opened");
        stream_ = -1;
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            const AVStream* s = input_->streams[i];
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
                stream_ = int(i);
        }
        if (stream_ < 0) return Refuse(error, "the input has no video");
        const AVStream* video = input_->streams[stream_];
        const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
        if (!codec) return Refuse(error, "no decoder for its video");
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), video->codecpar) < 0)
            return Refuse(error, "its video decoder cannot be prepared");
        decoder_->thread_count = 1;
        if (avcodec_open2(decoder_.get(), codec, nullptr) < 0)
            return Refuse(error, "its video decoder cannot be opened");
        // In ticks of the stream's time base; a stream that states no start counts from 0.
        origin_ = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
        return true;
    }

    const AVStream* Stream() const { return input_->streams[stream_]; }

    // A picture's time on MapTime's line.
    double TimeOf(const AVFrame* frame) const {
        // With a time base of 1/90000 and an origin of 126000, timestamp 216000 lies at 1.0 s.
        return double(frame->best_effort_timestamp - origin_) * av_q2d(Stream()->time_base);
    }

    // The last picture shown in [earliest - half a frame, time + half a
    // frame], decoded from a key frame before it; null when there is none.
    kerf::FramePtr Find(double time, double earliest, double period) {
        // Half a frame of tolerance on both sides absorbs timestamps that are rounded to the
        // stream's ticks.
        const double half = period / 2;
        // Start this far before the picture, further when no key frame lies
        // between there and the picture.
        for (double lead = 2.0;; lead *= 4) {
            // For a picture at 30 s the attempts start at 28 s, 22 s and then, as 30 - 32 is
            // negative, at the start of the file. An infinite time counts back from the file's
            // duration instead, and decoding then runs to the end of the input.
            const double from = std::isfinite(time) ? time - lead : Duration() - lead;
            const bool from_start = from <= 0.0;
            if (!SeekTo(from_start ? 0.0 : from)) return nullptr;
            bool picture_before_first = false;
            kerf::FramePtr found =
                DecodeUntil(time + half, earliest - half, period, picture_before_first);
            // Going further back helps only if decoding began after the start of the range. If the
            // first picture lay at or before it, the whole range has been seen and an empty result
            // is final. Reaching the start of the file ends the loop in any case.
            if (found || from_start || !picture_before_first) return found;
        }
    }

private:
    double Duration() const {
        return input_->duration == AV_NOPTS_VALUE ? 0.0 : double(input_->duration) / AV_TIME_BASE;
    }

    // To the key frame at or before `t`; from the start by reopening, which
    // every input allows.
    bool SeekTo(double t) {
        std::string ignored;
        if (t <= 0.0) return Open(path_, ignored);
        // The inverse of TimeOf: seconds become ticks and the stream's origin is added back.
        const int64_t ts = origin_ + int64_t(t / av_q2d(Stream()->time_base));
        // An input that refuses the seek is read from its beginning instead, which is slower but
        // still passes the wanted picture.
        if (av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return Open(path_, ignored);
        // Drops pictures buffered from the old position. It also ends the drained state a previous
        // lookup may have left, in which the decoder accepts no more packets.
        avcodec_flush_buffers(decoder_.get());
        return true;
    }

    // Decodes from the next key frame on and keeps the last picture shown
    // in [from, until]; stops at the first one after `until`.
    // `picture_before_first` tells that the first picture decoded already
    // lay past `from`: the wanted one may lie before the key frame. A
    // picture without a time (a program stream's last one) follows the one
    // before it by a frame period.
    kerf::FramePtr DecodeUntil(double until, double from, double period, bool& picture_before_first) {
        // 0.04 s at a time base of 1/90000 is 3600 ticks.
        const int64_t period_ticks = std::llround(period / av_q2d(Stream()->time_base));
        int64_t previous = AV_NOPTS_VALUE;
        kerf::PacketPtr packet(av_packet_alloc());
        kerf::FramePtr frame(av_frame_alloc());
        kerf::FramePtr found;
        bool keyed = false, first = true, done = false;
        // Takes every picture the decoder has ready, since one packet may yield none or several.
        // It is shared by the read loop and the final drain.
        const auto take = [&]() {
            while (!done && avcodec_receive_frame(decoder_.get(), frame.get()) == 0) {
                if (frame->best_effort_timestamp == AV_NOPTS_VALUE && previous != AV_NOPTS_VALUE)
                    frame->best_effort_timestamp = previous + period_ticks;
                // With no earlier picture to count from, the time stays unknown and the picture is
                // passed over. The next receive call releases its data.
                if (frame->best_effort_timestamp == AV_NOPTS_VALUE) continue;
                previous = frame->best_effort_timestamp;
                const double t = TimeOf(frame.get());
                if (first) picture_before_first = t > from;
                first = false;
                if (t > until) done = true;
                else if (t >= from) std::swap(found, frame);
                if (!frame) frame.reset(av_frame_alloc());
                av_frame_unref(frame.get());
            }
        };
        while (!done && av_read_frame(input_.get(), packet.get()) >= 0) {
            // Packets before the first key frame are skipped, because their pictures refer to ones
            // that were not decoded.
            if (packet->stream_index == stream_ && (keyed || (packet->flags & AV_PKT_FLAG_KEY))) {
                keyed = true;
                // A packet the decoder refuses is one picture less.
                avcodec_send_packet(decoder_.get(), packet.get());
                take();
            }
            av_packet_unref(packet.get());
        }
        // At the end of the input the decoder may still hold pictures back for reordering; the
        // null packet makes it hand them out. Without this the file's last pictures would be
        // missed.
        if (!done && keyed && avcodec_send_packet(decoder_.get(), nullptr) >= 0) take();
        // Nothing with a time was decoded, so Find is told to try from an earlier point.
        if (first) picture_before_first = true;
        return found;
    }

    std::string path_;
    kerf::InputContextPtr input_;
    kerf::CodecContextPtr decoder_;
    int stream_ = -1;
    int64_t origin_ = 0;
};

class Sheet {
public:
    // The initialisers build on one another (the stride on the width, the buffer on stride and
    // height), so the members must stay declared in this order. Four columns give a width of 8 + 4
    // * 248 = 1000 pixels and a stride of 3000 bytes, without padding.
    Sheet(const SheetLayout& layout, int rows)
        : layout_(layout), width_(layout.Width()), height_(layout.Height(rows)),
          stride_(width_ * 3), pixels_(size_t(stride_) * size_t(height_)) {
        Fill(0, 0, width_, height_, kBackground);
    }

    // Does not clip: the rectangle must lie within the sheet.
    void Fill(int x, int y, int w, int h, Rgb color) {
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column) {
                uint8_t* p = &pixels_[size_t(row) * size_t(stride_) + size_t(column) * 3];
                p[0] = color.r;
                p[1] = color.g;
                p[2] = color.b;
            }
    }

    void Text(int x, int y, const std::string& text, Rgb color) {
        DrawText(pixels_.data(), width_, height_, stride_, x, y, text, SheetLayout::kFontScale, color);
    }

    // Scales the picture into the tile, converting it to RGB.
    bool Picture(int x, int y, const AVFrame* frame) {
        const AVPixelFormat format = AVPixelFormat(frame->format);
        SwsPtr scaler(sws_getContext(frame->width, frame->height, format, SheetLayout::kTileWidth,
                                     layout_.tile_height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr));
        if (!scaler) return false;
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        // Without these details swscale would convert YUV with its default matrix, and pictures
        // coded with another would come out in shifted colours. The source range follows the
        // frame, the output is full range, and 1 << 16 is a factor of 1.0 for contrast and
        // saturation.
        if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
            const int* coefficients = sws_getCoefficients(frame->colorspace);
            sws_setColorspaceDetails(scaler.get(), coefficients, frame->color_range == AVCOL_RANGE_JPEG,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        // The scaler writes straight into the sheet from the tile's top left pixel. Using the
        // sheet's stride places each scaled row below the one before.
        uint8_t* target[4] = {&pixels_[size_t(y) * size_t(stride_) + size_t(x) * 3]};
        int strides[4] = {stride_};
        return sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, target,
                         strides) == layout_.tile_height;
    }

    // The sheet as one PNG file.
    bool WritePng(const std::string& path, std::string& error) const {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (!codec) return Refuse(error, "this libavcodec has no PNG encoder");
        kerf::CodecContextPtr encoder(avcodec_alloc_context3(codec));
        kerf::FramePtr frame(av_frame_alloc());
        kerf::PacketPtr packet(av_packet_alloc());
        if (!encoder || !frame || !packet) return Refuse(error, "out of memory");
        encoder->width = frame->width = width_;
        encoder->height = frame->height = height_;
        encoder->pix_fmt = AV_PIX_FMT_RGB24;
        frame->format = AV_PIX_FMT_RGB24;
        encoder->time_base = {1, 1};
        // With several threads the encoder could hold the packet back, and the single receive call
        // below would come away empty.
        encoder->thread_count = 1;
        // The frame's size and format must be set by now, as its buffer is allocated from them.
        if (avcodec_open2(encoder.get(), codec, nullptr) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
            return Refuse(error, "the PNG encoder cannot be opened");
        // Copied row by row because libav may pad the frame's lines beyond the sheet's stride.
        for (int row = 0; row < height_; ++row)
            std::memcpy(frame->data[0] + size_t(row) * size_t(frame->linesize[0]),
                        &pixels_[size_t(row) * size_t(stride_)], size_t(stride_));
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0 ||
            avcodec_receive_packet(encoder.get(), packet.get()) < 0)
            return Refuse(error, "the PNG encoder failed");
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return Refuse(error, std::strerror(errno));
        const bool written = std::fwrite(packet->data, 1, size_t(packet->size), file) == size_t(packet->size);
        // fclose comes first in the condition so that the file is closed even after a short write.
        // It can also fail itself, when buffered data does not fit on the disk. Either way the
        // partial file is removed.
        if (std::fclose(file) != 0 || !written) {
            error = std::strerror(errno);
            std::remove(path.c_str());
            return false;
        }
        return true;
    }

private:
    SheetLayout layout_;
    int width_, height_, stride_;
    std::vector<uint8_t> pixels_;
};

}  // namespace

// 1920x1080 with square pixels gives a tile height of 240 / 1.778 = 135; 720x576 at 16:15 has an
// aspect of 4:3 and gives 180. An unknown size is taken as 4:3. The clamp to 1..960 keeps extreme
// shapes from producing an empty or huge tile.
SheetLayout LayoutFor(int width, int height, int sar_num, int sar_den) {
    SheetLayout layout;
    const double sar = sar_num > 0 && sar_den > 0 ? double(sar_num) / sar_den : 1.0;
    const double aspect = width > 0 && height > 0 ? width * sar / height : 4.0 / 3.0;
    layout.tile_height = std::clamp(int(std::lround(SheetLayout::kTileWidth / aspect)), 1,
                                    4 * SheetLayout::kTileWidth);
    return layout;
}

// Frames are counted half open, from `first` up to but not including `end`. With a period of 0.04,
// a cut from 1.0 to 2.0 has first = 25 and end = 50, so its tiles ask for frames 24, 25, 49 and
// 50.
std::vector<SeamRow> SeamRows(const FrameGrid& grid, const CutList& cuts) {
    std::vector<SeamRow> rows;
    const double inf = std::numeric_limits<double>::infinity();
    for (const Interval& d : cuts.Deleted()) {
        const double start = std::max(d.start, 0.0);
        const long first = FrameNumber(grid, start);
        const bool open = !std::isfinite(d.end);
        const long end = open ? 0 : FrameNumber(grid, d.end);
        // An interval that rounds to no whole frame gets no row. The header numbers count rows, so
        // they stay consecutive.
        if (!open && end <= first) continue;
        SeamRow row;
        row.header = "CUT " + std::to_string(rows.size() + 1) + ": " + Seconds(start) + " - " +
                     (open ? "END" : Seconds(d.end)) + "  FRAMES " + std::to_string(first) + " - " +
                     (open ? "END" : std::to_string(end));
        const double first_time = grid.FrameTime(double(first));
        // A cut from frame 0 has nothing kept before it: the tile is marked unwanted, and its time
        // is not looked up.
        row.tiles[0] = {"LAST KEPT", grid.FrameTime(double(first - 1)), grid.FrameTime(double(first - 1)),
                        first > 0};
        row.tiles[1] = {"FIRST CUT", first_time, first_time, true};
        // The range reaches back to the first deleted frame, so where pictures are sparse the last
        // one within the cut is still found. An open cut asks for infinity, the input's last
        // picture.
        row.tiles[2] = {"LAST CUT", open ? inf : grid.FrameTime(double(end - 1)), first_time, true};
        row.tiles[3] = {"FIRST KEPT", open ? inf : grid.FrameTime(double(end)),
                        open ? inf : grid.FrameTime(double(end)), !open};
        rows.push_back(row);
    }
    return rows;
}

bool WritePreviewSheet(const std::string& input, const FrameGrid& grid, const CutList& cuts,
                       const std::string& sheet_path, std::string& error) {
    PictureFinder finder;
    if (!finder.Open(input, error)) return false;
    if (!grid.Valid()) return Refuse(error, "the input's video has no frame rate");
    const std::vector<SeamRow> rows = SeamRows(grid, cuts);
    if (rows.empty()) return Refuse(error, "the cut list deletes nothing");
    const AVCodecParameters* video = finder.Stream()->codecpar;
    const AVRational sar = video->sample_aspect_ratio;
    const SheetLayout layout = LayoutFor(video->width, video->height, sar.num, sar.den);
    Sheet sheet(layout, int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        const int y = layout.TileY(int(r));
        sheet.Text(SheetLayout::kMargin, y - SheetLayout::kHeader + 2, rows[r].header, kKeptText);
        for (int c = 0; c < SheetLayout::kColumns; ++c) {
            const SeamTile& tile = rows[r].tiles[c];
            const int x = layout.TileX(c);
            const Rgb text = c == 1 || c == 2 ? kDeletedText : kKeptText;
            sheet.Text(x, y + layout.tile_height + 4, tile.label, text);
            kerf::FramePtr picture;
            // Stays null both for an unwanted tile and for a lookup that finds nothing; both are
            // drawn as an empty tile.
            if (tile.wanted) picture = finder.Find(tile.time, tile.earliest, grid.period);
            std::string caption = "NONE";
            if (picture) {
                const double t = finder.TimeOf(picture.get());
                // Shows the time of the picture found, not the one asked for, so a difference
                // between them is visible on the sheet.
                caption = Seconds(t) + "  #" + std::to_string(FrameNumber(grid, t));
                if (!sheet.Picture(x, y, picture.get()))
                    return Refuse(error, "a picture cannot be scaled");
            } else {
                sheet.Fill(x, y, SheetLayout::kTileWidth, layout.tile_height, kEmptyTile);
            }
            sheet.Text(x, y + layout.tile_height + 4 + SheetLayout::kLine, caption, text);
        }
    }
    return sheet.WritePng(sheet_path, error);
}

}  // namespace kerfcut
