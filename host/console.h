// The text console's key input (DOS function 08h) on the host: pre-typed
// answers first, then the terminal in raw mode, or stdin's bytes when
// stdin is not a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "machine/machine.h"

namespace host {

// Bytes from one file descriptor.
class ByteReader {
public:
    static constexpr int kTimeout = -1;
    static constexpr int kEnd = -2;
    explicit ByteReader(int fd) : fd_(fd) {}
    // The next byte; kTimeout when none came within timeout_ms (negative:
    // wait for ever); kEnd at end of input or on a read error, for good.
    int next(int timeout_ms);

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
    std::uint8_t next();

private:
    int byte(int timeout_ms);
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

private:
    std::string setup_keys_;
    std::size_t setup_position_ = 0;
    bool terminal_;
    ByteReader reader_;
    KeyDecoder decoder_;
};

}  // namespace host
