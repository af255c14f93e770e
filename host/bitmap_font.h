// A small fixed bitmap font for the captions kerfcut draws into pictures,
// so that they come out the same on every machine: digits, the capital
// letters the captions use, ':', '.', '-', '#' and the space.
#pragma once

#include <cstdint>
#include <string>

namespace kerfcut {

struct Rgb {
    uint8_t r, g, b;
};

// Glyphs are 5x7 cells; each is drawn `scale` times as large, and a
// character advances by 6 * scale pixels.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = kGlyphWidth + 1;

// Draws `text` with its top left corner at (x, y) into an RGB24 picture of
// `width` x `height` pixels and `stride` bytes a row, clipped to it.
// Characters without a glyph are drawn as a filled box.
void DrawText(uint8_t* picture, int width, int height, int stride, int x, int y,
              const std::string& text, int scale, Rgb color);

}  // namespace kerfcut
