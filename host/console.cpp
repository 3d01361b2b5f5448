#include "host/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "host/signals.h"
#include "host/terminal.h"
#include "machine/clock.h"
#include "machine/io.h"
#include "machine/vga.h"

namespace host {

int ByteReader::next(int timeout_ms, const std::function<bool()>& wake) {
    if (position_ < length_) return buffer_[position_++];
    if (ended_) return kEnd;
    // Interrupts reach the demo's thread as signals, every few milliseconds:
    // the wait goes on after each, to the same deadline.
    const std::int64_t deadline = timeout_ms >= 0 ? machine::Clock::host_now() + std::int64_t(timeout_ms) * 1000000 : 0;
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const std::int64_t left_ns = deadline - machine::Clock::host_now();
            // Rounded up: a wait of 0 ms while time is left would spin.
            wait_ms = left_ns <= 0 ? 0 : int((left_ns + 999999) / 1000000);
        }
        struct pollfd p = {fd_, POLLIN, 0};
        int ready = poll(&p, 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                if (wake && wake()) return kWoken;
                continue;
            }
            ended_ = true;
            return kEnd;
        }
        if (ready == 0) return kTimeout;
        ssize_t n = read(fd_, buffer_, sizeof buffer_);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            ended_ = true;
            return kEnd;
        }
        length_ = static_cast<int>(n);
        position_ = 1;
        return buffer_[0];
    }
}

namespace {

// Second codes of the PC's extended keys.
constexpr int kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D, kCenter = 0x4C;
constexpr int kHome = 0x47, kEndKey = 0x4F, kPageUp = 0x49, kPageDown = 0x51;
constexpr int kInsert = 0x52, kDelete = 0x53;
constexpr int kF1 = 0x3B, kF11 = 0x85, kF12 = 0x86;  // F1..F10 are 0x3B..0x44

// ESC [ n ~ (vt220, rxvt, xterm).
int tilde_key(int n) {
    switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEndKey;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + (n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return -1;
    }
}

// The final letter of ESC [ ... or ESC O ....
int letter_key(int c) {
    switch (c) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'E': return kCenter;
    case 'H': return kHome;
    case 'F': return kEndKey;
    case 'P': case 'Q': case 'R': case 'S': return kF1 + (c - 'P');
    default: return -1;
    }
}

}  // namespace

int KeyDecoder::byte(int timeout_ms, const std::function<bool()>& wake) {
    if (!pushed_back_.empty()) {
        int b = pushed_back_.front();
        pushed_back_.pop_front();
        return b;
    }
    return reader_.next(timeout_ms, wake);
}

// After ESC: the extended key's second code, 0x1B for a lone Esc, or -1
// for a complete sequence that names no key of the PC (dropped).
int KeyDecoder::decode_escape() {
    int intro = byte(kSequenceGapMs);
    if (intro < 0) return 0x1B;
    if (intro != '[' && intro != 'O') {
        // Alt+key or Esc and then a key: Esc now, the key next.
        pushed_back_.push_back(intro);
        return 0x1B;
    }
    int taken[16];
    int count = 0;
    // Linux console F1..F5: ESC [ [ A..E.
    int c = byte(kInSequenceGapMs);
    if (intro == '[' && c == '[') {
        taken[count++] = c;
        c = byte(kInSequenceGapMs);
        if (c >= 'A' && c <= 'E') return kF1 + (c - 'A');
    }
    int params[4] = {0, 0, 0, 0};
    int param_count = 0;
    bool digits = false;
    bool left_over = false;  // c was read but is not in taken
    while (c >= 0) {
        if (count == 15) {
            left_over = true;
            break;
        }
        taken[count++] = c;
        if (c >= '0' && c <= '9') {
            if (param_count == 0) param_count = 1;
            if (param_count <= 4 && params[param_count - 1] < 1000)
                params[param_count - 1] = params[param_count - 1] * 10 + (c - '0');
            digits = true;
        } else if (c == ';') {
            if (param_count == 0) param_count = 1;
            ++param_count;
        } else if (c >= 0x40 && c <= 0x7E) {
            // Final byte; modifiers (the second parameter) are ignored.
            int key = c == '~' ? (digits ? tilde_key(params[0]) : -1) : letter_key(c);
            if (key < 0 && intro == 'O' && c == 'M') return 0x0D;  // keypad Enter
            return key;
        } else if (c < 0x20 || c > 0x3F) {
            break;  // not part of a sequence
        }
        c = byte(kInSequenceGapMs);
    }
    // Incomplete: deliver what came as plain keys, after the Esc.
    pushed_back_.push_back(intro);
    for (int i = 0; i < count; ++i) pushed_back_.push_back(taken[i]);
    if (left_over) pushed_back_.push_back(c);
    return 0x1B;
}

int KeyDecoder::next(const std::function<bool()>& wake) {
    if (second_code_ >= 0) {
        std::uint8_t code = static_cast<std::uint8_t>(second_code_);
        second_code_ = -1;
        return code;
    }
    for (;;) {
        int b = byte(-1, wake);
        if (b == ByteReader::kWoken) return b;
        if (b == ByteReader::kEnd) return kEndOfInput;  // the reader stays ended
        if (b == ByteReader::kTimeout) continue;
        if (b == 0x1B) {
            int key = decode_escape();
            if (key < 0) continue;
            if (key == 0x1B || key == 0x0D) return static_cast<std::uint8_t>(key);
            second_code_ = key;
            return 0;
        }
        // Backspace sends DEL on most terminals; the PC's key gives 08h.
        if (terminal_ && b == 0x7F) return 0x08;
        return static_cast<std::uint8_t>(b);
    }
}

Console::Console(std::string setup_keys, int fd)
    : setup_keys_(std::move(setup_keys)),
      terminal_(terminal_attach(fd)),
      reader_(fd),
      decoder_(reader_, terminal_) {}

Console::~Console() { terminal_restore(); }

// A keystroke from the BIOS buffer, as DOS takes it: its character, or 0
// and then the scan code for a key without one (function and cursor keys;
// 0xE0 marks the extended keys of the enhanced keyboard).
bool Console::take_window_key() {
    if (window_key_ >= 0) return true;
    std::uint16_t word;
    if (machine::take_bios_keystrokes(&word, 1) == 0) return false;
    const std::uint8_t character = std::uint8_t(word & 0xFF);
    if (character == 0 || character == 0xE0) {
        window_key_ = 0;
        window_second_ = word >> 8;
    } else {
        window_key_ = character;
    }
    return true;
}

std::uint8_t Console::read_key() {
    if (setup_position_ < setup_keys_.size())
        return static_cast<std::uint8_t>(setup_keys_[setup_position_++]);
    if (window_second_ >= 0) {
        const int code = window_second_;
        window_second_ = -1;
        return static_cast<std::uint8_t>(code);
    }
    if (terminal_) terminal_enter_raw();
    set_console_reading(true);
    int key = -1;
    while (key < 0) {
        if (take_window_key()) {
            key = window_key_;
            window_key_ = -1;
            break;
        }
        if (window_keys_ && decoder_.ended()) {
            // Only the window is left: wait for its keyboard's interrupt.
            poll(nullptr, 0, -1);
            continue;
        }
        key = decoder_.next([this] { return take_window_key(); });
    }
    set_console_reading(false);
    if (terminal_) terminal_restore();
    return static_cast<std::uint8_t>(key);
}

// ---- output ----

namespace {

// Where the BIOS keeps page 0's cursor: column, then row.
constexpr std::uint32_t kBdaCursor = 0x450;

std::mutex g_text_mutex;
std::uint8_t g_shadow[kTextBytes];  // the cells as the teletype left them
bool g_shadow_valid = false;

std::uint8_t* text_cells() { return machine::memory() + machine::kTextMemory; }

void to_text_screen(const char* bytes, std::size_t size) {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    std::uint8_t* cells = text_cells();
    std::uint8_t* bda = machine::memory() + kBdaCursor;
    TextCursor cursor{bda[0], bda[1]};
    // A screen cleared since (the mode set) has its cursor at the top.
    if (g_shadow_valid && std::memcmp(g_shadow, cells, kTextBytes) != 0) {
        bool blank = true;
        for (std::size_t i = 0; i < kTextBytes && blank; i += 2)
            blank = cells[i] == ' ' && cells[i + 1] == kPlainAttribute;
        if (blank) cursor = {};
    }
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = std::uint8_t(bytes[i]);
        if (b == '\n') {
            teletype(cells, &cursor, '\r');
            teletype(cells, &cursor, '\n');
        } else if (b == '\t') {
            do teletype(cells, &cursor, ' ');
            while (cursor.column % 8 != 0);
        } else {
            teletype(cells, &cursor, b);
        }
    }
    bda[0] = cursor.column;
    bda[1] = cursor.row;
    std::memcpy(g_shadow, cells, kTextBytes);
    g_shadow_valid = true;
}

ssize_t console_write(void*, const char* bytes, std::size_t size) {
    to_text_screen(bytes, size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? ssize_t(done) : -1;
        done += std::size_t(n);
    }
    return ssize_t(size);
}

}  // namespace

void mirror_console_output() {
    static FILE* mirrored = nullptr;
    if (mirrored != nullptr) return;
    {
        // The screen as the BIOS leaves it after its start: blank, light
        // grey on black, the cursor at the top.
        std::lock_guard<std::mutex> lock(g_text_mutex);
        std::uint8_t* cells = text_cells();
        for (std::size_t i = 0; i < kTextBytes; i += 2) {
            cells[i] = ' ';
            cells[i + 1] = kPlainAttribute;
        }
        machine::memory()[kBdaCursor] = machine::memory()[kBdaCursor + 1] = 0;
        g_shadow_valid = false;
    }
    cookie_io_functions_t functions = {};
    functions.write = console_write;
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (stream == nullptr) return;  // the terminal alone
    // Buffered as stdout was: by line on a terminal, in blocks otherwise.
    setvbuf(stream, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    std::fflush(stdout);
    // The C library's standard streams are plain variables here.
    stdout = stream;
    mirrored = stream;
}

void read_text_screen(std::uint8_t cells[kTextBytes], TextCursor* cursor) {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    std::memcpy(cells, text_cells(), kTextBytes);
    const std::uint8_t* bda = machine::memory() + kBdaCursor;
    *cursor = {bda[0], bda[1]};
}

}  // namespace host
