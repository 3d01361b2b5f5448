// The text console on the host. Key input (DOS function 08h): pre-typed
// answers first, then whichever comes first of the terminal in raw mode
// (or stdin's bytes when stdin is not a terminal) and the keys typed in
// the window, which reach the BIOS keyboard buffer as on a PC. Output:
// what the demo prints goes to the terminal and, through the BIOS
// teletype, onto the text screen at 0xB8000.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "host/text_screen.h"

#include "machine/machine.h"

namespace host {

// Bytes from one file descriptor.
class ByteReader {
public:
    static constexpr int kTimeout = -1;
    static constexpr int kEnd = -2;
    static constexpr int kWoken = -3;
    explicit ByteReader(int fd) : fd_(fd) {}
    // The next byte; kTimeout when none came within timeout_ms (negative:
    // wait for ever); kEnd at end of input or on a read error, for good;
    // kWoken when the wait was interrupted (by the machine's interrupts,
    // every few milliseconds) and wake() then said so.
    int next(int timeout_ms, const std::function<bool()>& wake = nullptr);
    bool ended() const { return ended_ && position_ >= length_; }

private:
    int fd_;
    bool ended_ = false;
    unsigned char buffer_[64];
    int length_ = 0;
    int position_ = 0;
};

// Turns a terminal's bytes into DOS key codes: function and cursor keys
// (escape sequences of xterm, rxvt and the Linux console) become 0 and the
// key's second code; a lone Esc stays 0x1B.
class KeyDecoder {
public:
    static constexpr std::uint8_t kEndOfInput = 0x1A;
    // Time that the bytes of one escape sequence may lie apart.
    static constexpr int kSequenceGapMs = 50;
    // Once ESC [ or ESC O has come, the rest of the sequence is on its way:
    // wait longer for it, so a loaded machine does not split a key in two.
    static constexpr int kInSequenceGapMs = 500;
    KeyDecoder(ByteReader& reader, bool terminal) : reader_(reader), terminal_(terminal) {}
    // The next code. At end of input kEndOfInput, at once, every time.
    std::uint8_t next() { return static_cast<std::uint8_t>(next(nullptr)); }
    // The same, or ByteReader::kWoken when wake() said so while no key
    // had begun to come.
    int next(const std::function<bool()>& wake);
    bool ended() const { return pushed_back_.empty() && second_code_ < 0 && reader_.ended(); }

private:
    int byte(int timeout_ms, const std::function<bool()>& wake = nullptr);
    int decode_escape();

    ByteReader& reader_;
    bool terminal_;
    std::deque<int> pushed_back_;
    int second_code_ = -1;
};

class Console final : public machine::ConsoleInput {
public:
    // fd is normally 0. When it is a terminal, it is in raw mode while a
    // key is read (terminal_attach / terminal_enter_raw).
    Console(std::string setup_keys, int fd);
    ~Console() override;
    std::uint8_t read_key() override;
    // With a window, its keys go on being read once the terminal's input
    // has ended; without one, the end of input is the answer.
    void set_window_keys(bool on) { window_keys_ = on; }

private:
    bool take_window_key();
    std::string setup_keys_;
    std::size_t setup_position_ = 0;
    bool window_keys_ = false;
    int window_key_ = -1;     // a key taken from the BIOS buffer, not yet answered
    int window_second_ = -1;  // an extended key's second code
    bool terminal_;
    ByteReader reader_;
    KeyDecoder decoder_;
};

// Console output as DOS gives it: from here on what is printed on stdout
// goes to the terminal and also onto the machine's text screen,
// a line feed as a new line, a tab to the next eighth column. Call after
// machine::power_on.
void mirror_console_output();

// The machine's text screen as the console left it: the cells and the
// cursor, copied whole.
void read_text_screen(std::uint8_t cells[kTextBytes], TextCursor* cursor);

}  // namespace host
