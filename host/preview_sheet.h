// kerfcut --preview: a PNG contact sheet of the seams a cut list makes,
// one row per deleted interval: the last kept picture before it, its first
// and last deleted pictures and the first kept picture after it, each with
// its time and frame number under it. Decoded, scaled and encoded with the
// media libraries in the process.
#pragma once

#include <string>
#include <vector>

#include "cut_list.h"

namespace kerfcut {

// Where things lie on the sheet. Pictures are scaled to tiles of one
// width, their height following the input's display aspect ratio.
struct SheetLayout {
    static constexpr int kColumns = 4;
    static constexpr int kTileWidth = 240;
    static constexpr int kMargin = 8;    // around the sheet and between tiles
    static constexpr int kFontScale = 2;
    static constexpr int kLine = 18;     // one line of text at kFontScale
    static constexpr int kHeader = kLine + 4;       // above each row
    static constexpr int kCaption = 2 * kLine + 6;  // under each tile

    int tile_height = 0;

    int Width() const { return kMargin + kColumns * (kTileWidth + kMargin); }
    int RowHeight() const { return kHeader + tile_height + kCaption + kMargin; }
    int Height(int rows) const { return kMargin + rows * RowHeight(); }
    int TileX(int column) const { return kMargin + column * (kTileWidth + kMargin); }
    int TileY(int row) const { return kMargin + row * RowHeight() + kHeader; }
};

// The layout for pictures of width x height with the given sample aspect
// ratio (num/den; 0 or less means square pixels).
SheetLayout LayoutFor(int width, int height, int sar_num, int sar_den);

// One tile: the picture shown at `time` on MapTime's time line (seconds
// from the video's first picture), or the last picture at or before it
// that is not before `earliest`. time +infinity: the input's last picture.
// A tile with nothing in range is drawn empty and captioned NONE.
struct SeamTile {
    std::string label;
    double time = 0.0;
    double earliest = 0.0;
    bool wanted = true;  // false: no such picture (before the first, after the last)
};

struct SeamRow {
    std::string header;
    SeamTile tiles[SheetLayout::kColumns];
};

// The rows for a cut list aligned to the grid, one per deleted interval.
std::vector<SeamRow> SeamRows(const FrameGrid& grid, const CutList& cuts);

// Writes the sheet for `input` to `sheet`; false with `error` set when it
// cannot (no video, a picture that cannot be decoded, a file not written).
bool WritePreviewSheet(const std::string& input, const FrameGrid& grid, const CutList& cuts,
                       const std::string& sheet, std::string& error);

}  // namespace kerfcut
