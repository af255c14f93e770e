// kerfcut --preview: the contact sheet's pictures are the frames ffmpeg
// extracts at the same times, scaled the same way, and its rows are the
// seams of the aligned cut list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <unistd.h>

#include "media_check.h"
#include "media_fixtures.h"
#include "preview_sheet.h"

#ifdef KERFCUT_PATH

namespace kerf::test {
namespace {

using kerfcut::SheetLayout;

constexpr int kNone = -1;

struct Input {
    std::string path;
    int width, height, sar_num, sar_den;
    // A program or transport stream has no index: ffmpeg's seek before
    // the input lands a few frames off there, so its reference frames are
    // decoded from the start (-ss after -i); Matroska seeks exactly.
    bool seek_input;
};

// One frame as ffmpeg extracts and scales it, raw RGB.
std::string FfmpegFrame(const std::string& ffmpeg_input, int width, int height) {
    int status = 0;
    const std::string raw = RunCommand("ffmpeg -nostdin -v error " + ffmpeg_input + " -frames:v 1 -vf scale=" +
                                       std::to_string(width) + ":" + std::to_string(height) +
                                       ":flags=bicubic,format=rgb24 -f rawvideo - 2>/dev/null",
                                       &status);
    EXPECT_EQ(status, 0) << ffmpeg_input;
    return raw;
}

// ffmpeg's -ss counts from the file's start, the sheet from the video's.
double VideoStartInFile(const std::string& path) {
    return std::stod(ProbeStream(path, "v:0", "start_time")) - std::stod(ProbeFormat(path, "start_time"));
}

void ExpectTilesAreFfmpegsFrames(const Input& input) {
    SCOPED_TRACE(input.path);
    const std::string sheet = TempDir() + "/preview_" + std::to_string(input.width) + ".png";
    std::remove(sheet.c_str());
    int status = 0;
    const std::string said = RunCommand(std::string(KERFCUT_PATH) + " --preview " + ShellQuote(sheet) +
                                            " --cut 0-0.5 --cut 1.13-2.31 --cut 3- " +
                                            ShellQuote(input.path) + " 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");

    const SheetLayout layout = kerfcut::LayoutFor(input.width, input.height, input.sar_num, input.sar_den);
    ASSERT_EQ(layout.tile_height, 180);  // 4:3 on display, 240 wide
    const int width = layout.Width(), height = layout.Height(3);
    EXPECT_EQ(ProbeStream(sheet, "v:0", "width"), std::to_string(width));
    EXPECT_EQ(ProbeStream(sheet, "v:0", "height"), std::to_string(height));
    const std::string pixels = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(sheet) +
                                          " -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    ASSERT_EQ(pixels.size(), size_t(width) * size_t(height) * 3);

    // Frames of 25 fps: the last kept before, the first and last deleted,
    // the first kept after; the last picture of the input is frame 99.
    const int frames[3][4] = {{kNone, 0, 12, 13}, {28, 29, 57, 58}, {74, 75, 99, kNone}};
    const double offset = VideoStartInFile(input.path);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
            std::string tile;
            for (int y = 0; y < layout.tile_height; ++y)
                tile += pixels.substr((size_t(layout.TileY(row) + y) * size_t(width) +
                                       size_t(layout.TileX(column))) * 3,
                                      size_t(SheetLayout::kTileWidth) * 3);
            const int frame = frames[row][column];
            if (frame == kNone) {
                EXPECT_EQ(tile, std::string(tile.size(), char(64))) << "an empty tile";
                continue;
            }
            // ffmpeg gives the first frame at or after -ss: half a frame
            // early keeps rounding from passing it by.
            char ss[32];
            std::snprintf(ss, sizeof ss, "-ss %.3f", (frame - 0.5) * 0.04 + offset);
            const std::string in = "-i " + ShellQuote(input.path);
            const std::string expected =
                FfmpegFrame(input.seek_input ? std::string(ss) + " " + in : in + " " + ss,
                    SheetLayout::kTileWidth, layout.tile_height);
            EXPECT_TRUE(tile == expected) << "the tile differs from ffmpeg's frame " << frame;
        }
}

// 4 s of 25 fps MPEG-2 with MP2 audio starting a little before the video.
std::string ProgramStream() {
    return Fixture("preview_sample.mpg",
                   VideoSource(4) + " " + AudioSource(4) + " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
}

TEST(Preview, TilesAreTheFramesFfmpegExtracts) {
    const Input program_stream = {
        ProgramStream(), 320, 240, 1, 1, false};
    // Non-square pixels: 352x288 shown at 4:3.
    const Input matroska = {Fixture("preview_sample.mkv", VideoSource(4, "352x288") +
                                                              " -vf setsar=12/11 -c:v mpeg4 -g 12 -bf 2 -f matroska"),
                            352, 288, 12, 11, true};
    ExpectTilesAreFfmpegsFrames(program_stream);
    ExpectTilesAreFfmpegsFrames(matroska);
}

TEST(Preview, RowsFollowTheAlignedCutList) {
    const kerfcut::FrameGrid grid{0.04, 0.0};
    const auto cuts = kerfcut::CutList::FromDeleted({{0, 0.5}, {1.13, 2.31}, {3, INFINITY}}).AlignedTo(grid);
    const std::vector<kerfcut::SeamRow> rows = kerfcut::SeamRows(grid, cuts);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].header, "CUT 2: 1.160 - 2.320  FRAMES 29 - 58");
    EXPECT_EQ(rows[2].header, "CUT 3: 3.000 - END  FRAMES 75 - END");
    // Nothing is kept before a cut from the start, nor after one to the end;
    // the last deleted picture of an open end is the input's last.
    EXPECT_FALSE(rows[0].tiles[0].wanted);
    EXPECT_FALSE(rows[2].tiles[3].wanted);
    EXPECT_TRUE(std::isinf(rows[2].tiles[2].time));
    EXPECT_NEAR(rows[1].tiles[0].time, 1.12, 1e-9);
    EXPECT_NEAR(rows[1].tiles[2].time, 2.28, 1e-9);
    EXPECT_NEAR(rows[1].tiles[3].time, 2.32, 1e-9);
}

TEST(Preview, RefusesWhatItCannotShow) {
    const std::string audio = Fixture("preview_audio.mp2", AudioSource(2) + " -c:a mp2 -f mp2");
    const std::string video = ProgramStream();
    const std::string sheet = TempDir() + "/preview_refused.png";
    const std::string nowhere = TempDir() + "/no/such/folder/sheet.png";
    const struct {
        std::string sheet, arguments;
        int status;
        std::string message;
    } cases[] = {
        {sheet, "--cut 0.5-1 " + ShellQuote(audio), 1, "the input has no video"},
        {sheet, "--cut 0.5-1", 2, "--preview takes exactly one INPUT"},
        {nowhere, "--cut 0.5-1 " + ShellQuote(video), 1,
         "cannot write the preview '" + nowhere + "': No such file or directory"},
    };
    for (const auto& c : cases) {
        std::remove(sheet.c_str());
        int status = 0;
        const std::string said = RunCommand(std::string(KERFCUT_PATH) + " --preview " + ShellQuote(c.sheet) +
                                                " " + c.arguments + " 2>&1",
                                            &status);
        EXPECT_EQ(status, c.status) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_NE(access(c.sheet.c_str(), F_OK), 0) << "no sheet written";
    }
}

}  // namespace
}  // namespace kerf::test

#endif  // KERFCUT_PATH
