/*
 * Checks the text screen at two levels. Drawing tests build a buffer of character and attribute
 * pairs, render it to pixels and compare the top left corner with a fixture written in colour
 * digits. Teletype tests feed bytes one at a time into the same kind of buffer and then look at
 * the text, the attributes and the cursor. The buffer and the cursor belong to the test, and
 * teletype changes both in place.
 */
#include "host/text_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Even bytes hold characters and odd bytes attributes. A blank cell is a space with the plain
// attribute, not two zero bytes.
std::vector<std::uint8_t> blank_cells() {
    std::vector<std::uint8_t> cells(host::kTextBytes);
    for (std::size_t i = 0; i < cells.size(); i += 2) {
        cells[i] = ' ';
        cells[i + 1] = host::kPlainAttribute;
    }
    return cells;
}

void put(std::vector<std::uint8_t>& cells, int column, int row, std::uint8_t character, std::uint8_t attribute) {
    // Two bytes a cell, row by row: with 80 columns, column 5 of row 24 starts at (24 * 80 + 5) *
    // 2 = 3850.
    const std::size_t at = (std::size_t(row) * host::kTextColumns + std::size_t(column)) * 2;
    cells[at] = character;
    cells[at + 1] = attribute;
}

// The top left 4x1 cells as rows of colour numbers (hex digits), the way
// the fixture draws them.
std::vector<std::string> corner(const std::vector<std::uint32_t>& pixels) {
    std::vector<std::string> rows;
    for (int y = 0; y < host::kGlyphHeight; ++y) {
        std::string row;
        for (int x = 0; x < 4 * host::kGlyphWidth; ++x) {
            const std::uint32_t p = pixels[std::size_t(y) * host::kTextWidth + std::size_t(x)];
            // Stays '?' when a pixel is none of the sixteen colours, so one that was never drawn
            // stands out in the comparison.
            char digit = '?';
            for (int c = 0; c < 16; ++c)
                if (host::text_colour(c) == p) digit = "0123456789abcdef"[c];
            row += digit;
        }
        rows.push_back(row);
    }
    return rows;
}

// Blank lines and lines starting with '#' are skipped. A missing file gives no rows, which cannot
// equal the rows of a drawn corner.
std::vector<std::string> read_fixture(const std::string& name) {
    std::ifstream in(std::string(BRIMVALE_HOST_FIXTURES) + "/" + name);
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') rows.push_back(line);
    return rows;
}

// 'A' yellow on blue, a full block in red, a blinking 'x' (its phase
// shown), and the cursor under a plain 'g' in the fourth cell.
TEST(TextScreen, CellsColoursAndCursorAsTheFixture) {
    std::vector<std::uint8_t> cells = blank_cells();
    // The low four bits are the character's colour and the next three the background: 0x1E is 14
    // on 1. The top bit makes the cell blink, as in 0xCA below: blink, 4 behind, 10 in front.
    put(cells, 0, 0, 'A', 0x1E);
    put(cells, 1, 0, 0xDB, 0x04);
    put(cells, 2, 0, 'x', 0xCA);  // blinking light green on red
    put(cells, 3, 0, 'g', 0x07);
    // The filler is none of the sixteen colours, so pixels that the renderer leaves out can be
    // told from black ones.
    std::vector<std::uint32_t> pixels(std::size_t(host::kTextWidth) * host::kTextHeight, 0x12345678u);
    host::TextScreen screen;
    screen.cells = cells.data();
    screen.cursor_column = 3;
    screen.cursor_row = 0;
    host::render_text_screen(screen, pixels.data(), host::kTextWidth * 4);
    EXPECT_EQ(corner(pixels), read_fixture("text_cells.txt"));

    // The other phase: the cursor and the blinking character gone, the
    // blinking cell's background still there.
    screen.cursor_visible = false;
    screen.blink_visible = false;
    host::render_text_screen(screen, pixels.data(), host::kTextWidth * 4);
    const std::vector<std::string> off = corner(pixels);
    const std::vector<std::string> on = read_fixture("text_cells.txt");
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(on.size(), off.size());
    for (std::size_t y = 0; y < off.size(); ++y) {
        // Cells are 8 pixels wide, so characters 16 to 23 of a row belong to the third cell and 24
        // to 31 to the fourth.
        EXPECT_EQ(off[y].substr(16, 8), "44444444") << "row " << y << ": the blinking cell's background";
        // The fixture was drawn with the cursor on, so on these lines it cannot serve as the
        // expected picture. Here it is enough that the solid bar of colour 7 is gone.
        if (y == host::kCursorFirstLine || y == host::kCursorLastLine)
            EXPECT_NE(off[y].substr(24, 8), "77777777") << "row " << y << ": no cursor";
        else
            EXPECT_EQ(off[y].substr(24, 8), on[y].substr(24, 8)) << "row " << y << ": the 'g' itself";
    }
    // Every pixel of the screen is written; the last cell is blank.
    EXPECT_EQ(pixels.back(), host::text_colour(0));
}

TEST(TextScreen, TheSixteenColoursAreTheVgasOwn) {
    EXPECT_EQ(host::text_colour(0), 0xFF000000u);
    EXPECT_EQ(host::text_colour(1), 0xFF0000AAu);
    // Full red and green would make 0xAAAA00; for this one colour the VGA lowers green to 0x55.
    EXPECT_EQ(host::text_colour(6), 0xFFAA5500u) << "brown, not dark yellow";
    EXPECT_EQ(host::text_colour(7), 0xFFAAAAAAu);
    EXPECT_EQ(host::text_colour(8), 0xFF555555u);
    EXPECT_EQ(host::text_colour(14), 0xFFFFFF55u);
    EXPECT_EQ(host::text_colour(15), 0xFFFFFFFFu);
}

TEST(TextScreen, CursorTurnsEveryEightFramesAndBlinkingEverySixteen) {
    EXPECT_TRUE(host::cursor_phase(0));
    EXPECT_TRUE(host::cursor_phase(7));
    EXPECT_FALSE(host::cursor_phase(8));
    // Eight frames shown and eight hidden make a period of 16, so frame 16 looks like frame 0.
    EXPECT_TRUE(host::cursor_phase(16));
    EXPECT_TRUE(host::blink_phase(15));
    EXPECT_FALSE(host::blink_phase(16));
}

// Reads the characters only, not the attributes. Leading blanks stay, so a text's column can be
// checked; trailing ones go, and a blank row gives an empty string.
std::string row_text(const std::vector<std::uint8_t>& cells, int row) {
    std::string text;
    for (int c = 0; c < host::kTextColumns; ++c) text += char(cells[(std::size_t(row) * host::kTextColumns + c) * 2]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(Teletype, ControlsWrapAndScroll) {
    struct Case {
        const char* name;
        std::string bytes;
        host::TextCursor start;
        int row;               // row looked at afterwards
        const char* text;      // its text, trailing blanks left off
        host::TextCursor end;
    };
    // Exactly one row's width: from column 0 of row 2 it fills that row, and the 'z' after it
    // lands at the start of row 3, leaving the cursor at column 1.
    const std::string full(80, '#');
    const Case cases[] = {
        {"CR goes to the line's start", "abc\rX", {0, 0}, 0, "Xbc", {1, 0}},
        {"LF goes down, not back", "ab\ncd", {0, 0}, 1, "  cd", {4, 1}},
        {"BS steps back, not past the edge", "\bab\bX", {0, 0}, 0, "aX", {2, 0}},
        {"BEL prints nothing", "a\ab", {0, 0}, 0, "ab", {2, 0}},
        {"a full line wraps", full + "z", {0, 2}, 3, "z", {1, 3}},
        {"LF on the last line scrolls", "top\n", {0, 24}, 24, "", {3, 24}},
        {"wrapping on the last line scrolls", full + "z", {0, 24}, 24, "z", {1, 24}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> cells = blank_cells();
        host::TextCursor cursor = c.start;
        // In the backspace case the first one does nothing at column 0. After "ab" the second
        // steps back to column 1, where 'X' replaces 'b', giving "aX" with the cursor at column 2.
        for (char b : c.bytes) host::teletype(cells.data(), &cursor, std::uint8_t(b));
        EXPECT_EQ(row_text(cells, c.row), c.text) << c.name;
        EXPECT_EQ(cursor.column, c.end.column) << c.name;
        EXPECT_EQ(cursor.row, c.end.row) << c.name;
    }
}

TEST(Teletype, ScrollingMovesEveryLineUpAndClearsTheLast) {
    std::vector<std::uint8_t> cells = blank_cells();
    put(cells, 0, 0, 'a', 0x07);
    put(cells, 0, 1, 'b', 0x1F);
    put(cells, 5, 24, 'z', 0x4E);
    host::TextCursor cursor{0, 24};
    host::teletype(cells.data(), &cursor, '\n');
    EXPECT_EQ(row_text(cells, 0), "b") << "the first line went";
    // Byte 1 is the attribute of the top left cell, which now holds the 0x1F that came up with 'b'
    // from the second line.
    EXPECT_EQ(cells[1], 0x1F) << "attributes move with their characters";
    EXPECT_EQ(row_text(cells, 23), "     z");
    EXPECT_EQ(row_text(cells, 24), "");
    EXPECT_EQ(cells[host::kTextBytes - 1], host::kPlainAttribute);
}

TEST(Teletype, KeepsTheCellsAttribute) {
    std::vector<std::uint8_t> cells = blank_cells();
    put(cells, 0, 0, ' ', 0x1E);
    // A cursor made without values starts at the top left, as the check on cells[0] relies on.
    host::TextCursor cursor;
    host::teletype(cells.data(), &cursor, 'Q');
    EXPECT_EQ(cells[0], 'Q');
    EXPECT_EQ(cells[1], 0x1E);
}

}  // namespace
