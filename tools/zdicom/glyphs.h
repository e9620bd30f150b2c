// The tool's 5 x 7 bitmap font for text drawn into pictures.
#ifndef ZDICOM_TOOLS_ZDICOM_GLYPHS_H
#define ZDICOM_TOOLS_ZDICOM_GLYPHS_H

#include <cstdint>

namespace zdtool {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
// Advance from one character to the next, a column of space included.
constexpr int kGlyphAdvance = 6;

// The seven rows of a character's glyph, the leftmost column in bit 4;
// characters outside printable ASCII show as '?'.
const uint8_t* GlyphRows(unsigned char ch);

}  // namespace zdtool

#endif
