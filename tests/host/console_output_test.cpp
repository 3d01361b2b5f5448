// What the demo prints reaches the text screen as DOS would put it there,
// as well as the terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/console.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

std::string row(const std::uint8_t* cells, int r) {
    std::string text;
    for (int c = 0; c < host::kTextColumns; ++c) text += char(cells[(r * host::kTextColumns + c) * 2]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(ConsoleOutput, PrintedTextLandsOnTheTextScreen) {
    machine::Config config;
    machine::power_on(config);
    host::mirror_console_output();
    std::uint8_t cells[host::kTextBytes];
    host::TextCursor cursor;
    host::read_text_screen(cells, &cursor);
    EXPECT_EQ(cells[1], host::kPlainAttribute) << "a blank screen in light grey, not black on black";

    // A line feed is a new line, as the C library's text mode gives it; a
    // tab goes to the next eighth column. The cursor waits after the text.
    std::printf("3 - 22000hz\nn");
    std::printf("\r\na\tb\n");
    std::fflush(stdout);
    host::read_text_screen(cells, &cursor);
    EXPECT_EQ(row(cells, 0), "3 - 22000hz");
    EXPECT_EQ(row(cells, 1), "n");
    EXPECT_EQ(row(cells, 2), "a       b");
    EXPECT_EQ(cursor.column, 0);
    EXPECT_EQ(cursor.row, 3);

    // Text mode set again clears the screen: what follows starts at the top.
    brimvale::pc::bios_set_video_mode(0x13);
    brimvale::pc::bios_set_video_mode(0x03);
    std::printf("Thanks");
    std::fflush(stdout);
    host::read_text_screen(cells, &cursor);
    EXPECT_EQ(row(cells, 0), "Thanks");
    EXPECT_EQ(row(cells, 3), "");
    EXPECT_EQ(cursor.column, 6);
    EXPECT_EQ(cursor.row, 0);
    std::printf("\n");
    std::fflush(stdout);
    machine::power_off();
}

}  // namespace
