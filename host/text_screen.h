// The 80x25 text screen of mode 03h as a VGA shows it: character and
// attribute cells drawn with the 8x16 font in the 16 text colours, the
// cursor an underline in the colour of its cell; and the BIOS teletype
// that console output goes through into those cells.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;
inline constexpr int kTextWidth = kTextColumns * kGlyphWidth;   // 640
inline constexpr int kTextHeight = kTextRows * kGlyphHeight;    // 400
inline constexpr std::size_t kTextBytes = std::size_t(kTextColumns) * kTextRows * 2;
// The cursor's scan lines in a cell, as mode 03h sets them.
inline constexpr int kCursorFirstLine = 13;
inline constexpr int kCursorLastLine = 14;
// The attribute of a cleared screen: light grey on black.
inline constexpr std::uint8_t kPlainAttribute = 0x07;

// Code page 437, 16 rows a glyph, bit 7 the leftmost pixel.
extern const std::uint8_t kFont8x16[256][16];

// Text colour 0..15 as ARGB8888 (the VGA's 6-bit levels widened).
std::uint32_t text_colour(int index);

struct TextScreen {
    const std::uint8_t* cells = nullptr;  // kTextBytes: character, attribute, row after row
    int cursor_column = 0;
    int cursor_row = 0;
    bool cursor_visible = true;  // the cursor's blink phase
    bool blink_visible = true;   // the phase of characters with attribute bit 7
};

// Draws the screen as kTextWidth x kTextHeight ARGB8888 pixels; pitch in
// bytes. Attribute bit 7 blinks the character (its background takes the
// colours 0..7); a cursor outside the screen is not drawn.
void render_text_screen(const TextScreen& screen, std::uint32_t* pixels, int pitch);

// The cursor's blink phases at display frame `frame`: the cursor turns
// every 8 frames, blinking characters every 16.
bool cursor_phase(std::uint64_t frame);
bool blink_phase(std::uint64_t frame);

// The BIOS teletype on a text screen: prints one byte at the cursor and
// moves it on. CR goes to the line's start, LF down a line, BS back one
// column, BEL sounds nothing; past the last line the screen scrolls up
// and the new line is blank. Other bytes are printed as glyphs, keeping
// the cell's attribute.
struct TextCursor {
    std::uint8_t column = 0;
    std::uint8_t row = 0;
};
void teletype(std::uint8_t* cells, TextCursor* cursor, std::uint8_t byte);

}  // namespace host
