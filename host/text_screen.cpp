#include "host/text_screen.h"

#include <cstring>

namespace host {

namespace {

// The 16 text colours in the VGA's 6-bit levels.
constexpr std::uint8_t kTextDac[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};

void scroll_up(std::uint8_t* cells) {
    const std::size_t line = std::size_t(kTextColumns) * 2;
    std::memmove(cells, cells + line, kTextBytes - line);
    for (int c = 0; c < kTextColumns; ++c) {
        cells[kTextBytes - line + std::size_t(c) * 2] = ' ';
        cells[kTextBytes - line + std::size_t(c) * 2 + 1] = kPlainAttribute;
    }
}

}  // namespace

std::uint32_t text_colour(int index) {
    const std::uint8_t* v = kTextDac[index & 15];
    std::uint32_t argb = 0xFF000000u;
    for (int c = 0; c < 3; ++c) argb |= std::uint32_t((v[c] << 2) | (v[c] >> 4)) << (16 - 8 * c);
    return argb;
}

bool cursor_phase(std::uint64_t frame) { return (frame / 8) % 2 == 0; }
bool blink_phase(std::uint64_t frame) { return (frame / 16) % 2 == 0; }

void render_text_screen(const TextScreen& screen, std::uint32_t* pixels, int pitch) {
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = text_colour(i);
    auto* base = reinterpret_cast<std::uint8_t*>(pixels);
    for (int row = 0; row < kTextRows; ++row) {
        for (int column = 0; column < kTextColumns; ++column) {
            const std::size_t at = (std::size_t(row) * kTextColumns + std::size_t(column)) * 2;
            const std::uint8_t character = screen.cells[at];
            const std::uint8_t attribute = screen.cells[at + 1];
            const std::uint32_t fg = colours[attribute & 15];
            const std::uint32_t bg = colours[(attribute >> 4) & 7];
            const bool hidden = (attribute & 0x80) && !screen.blink_visible;
            const bool cursor = screen.cursor_visible && row == screen.cursor_row && column == screen.cursor_column;
            for (int line = 0; line < kGlyphHeight; ++line) {
                std::uint8_t bits = hidden ? 0 : kFont8x16[character][line];
                if (cursor && line >= kCursorFirstLine && line <= kCursorLastLine) bits = 0xFF;
                auto* out = reinterpret_cast<std::uint32_t*>(base + std::ptrdiff_t(row * kGlyphHeight + line) * pitch) +
                            column * kGlyphWidth;
                for (int x = 0; x < kGlyphWidth; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
            }
        }
    }
}

void teletype(std::uint8_t* cells, TextCursor* cursor, std::uint8_t byte) {
    if (cursor->row >= kTextRows) cursor->row = kTextRows - 1;
    if (cursor->column >= kTextColumns) cursor->column = kTextColumns - 1;
    switch (byte) {
    case '\r':
        cursor->column = 0;
        return;
    case '\n':
        break;
    case '\b':
        if (cursor->column > 0) --cursor->column;
        return;
    case '\a':
        return;
    default:
        cells[(std::size_t(cursor->row) * kTextColumns + cursor->column) * 2] = byte;
        if (++cursor->column < kTextColumns) return;
        cursor->column = 0;  // the line is full: on to the next
        break;
    }
    if (cursor->row + 1 < kTextRows) ++cursor->row;
    else scroll_up(cells);
}

}  // namespace host
