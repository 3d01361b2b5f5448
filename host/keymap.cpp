/*
 * Turns SDL key events into the bytes a PC keyboard sends in scancode set 1. A table built at
 * compile time maps each SDL scancode to its press code, with a flag for keys that need an E0
 * prefix. Print Screen and Pause don't fit one code per key, so they are answered with fixed
 * sequences before the table is consulted. The caller gets the number of bytes written, 0 when the
 * key sends nothing.
 */
#include "host/keymap.h"

#include <array>

namespace host {

namespace {

// Lies above the code's own byte, so one int holds both the code and the need for the prefix.
constexpr int kExtended = 0x100;

constexpr std::array<int, SDL_NUM_SCANCODES> build_table() {
    // Zeroed first: an entry left at 0 means the key has no code.
    std::array<int, SDL_NUM_SCANCODES> t{};
    // Letters, in the keyboard's row order.
    constexpr int letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // Entry i belongs to the i-th letter from A to Z, as SDL numbers them: Q, i = 16, gets 0x10.
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = letters[i];
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = 0x02 + i;
    // SDL puts 0 after 9, as the codes do: 1 to 9 take 0x02 to 0x0A.
    t[SDL_SCANCODE_0] = 0x0B;
    t[SDL_SCANCODE_RETURN] = 0x1C;
    t[SDL_SCANCODE_ESCAPE] = 0x01;
    t[SDL_SCANCODE_BACKSPACE] = 0x0E;
    t[SDL_SCANCODE_TAB] = 0x0F;
    t[SDL_SCANCODE_SPACE] = 0x39;
    t[SDL_SCANCODE_MINUS] = 0x0C;
    t[SDL_SCANCODE_EQUALS] = 0x0D;
    t[SDL_SCANCODE_LEFTBRACKET] = 0x1A;
    t[SDL_SCANCODE_RIGHTBRACKET] = 0x1B;
    t[SDL_SCANCODE_BACKSLASH] = 0x2B;
    t[SDL_SCANCODE_NONUSHASH] = 0x2B;
    t[SDL_SCANCODE_SEMICOLON] = 0x27;
    t[SDL_SCANCODE_APOSTROPHE] = 0x28;
    t[SDL_SCANCODE_GRAVE] = 0x29;
    t[SDL_SCANCODE_COMMA] = 0x33;
    t[SDL_SCANCODE_PERIOD] = 0x34;
    t[SDL_SCANCODE_SLASH] = 0x35;
    t[SDL_SCANCODE_CAPSLOCK] = 0x3A;
    for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_F1 + i] = 0x3B + i;
    t[SDL_SCANCODE_F11] = 0x57;
    t[SDL_SCANCODE_F12] = 0x58;
    t[SDL_SCANCODE_SCROLLLOCK] = 0x46;
    t[SDL_SCANCODE_INSERT] = kExtended | 0x52;
    t[SDL_SCANCODE_HOME] = kExtended | 0x47;
    t[SDL_SCANCODE_PAGEUP] = kExtended | 0x49;
    t[SDL_SCANCODE_DELETE] = kExtended | 0x53;
    t[SDL_SCANCODE_END] = kExtended | 0x4F;
    t[SDL_SCANCODE_PAGEDOWN] = kExtended | 0x51;
    t[SDL_SCANCODE_RIGHT] = kExtended | 0x4D;
    t[SDL_SCANCODE_LEFT] = kExtended | 0x4B;
    t[SDL_SCANCODE_DOWN] = kExtended | 0x50;
    t[SDL_SCANCODE_UP] = kExtended | 0x48;
    t[SDL_SCANCODE_NUMLOCKCLEAR] = 0x45;
    t[SDL_SCANCODE_KP_DIVIDE] = kExtended | 0x35;
    t[SDL_SCANCODE_KP_MULTIPLY] = 0x37;
    t[SDL_SCANCODE_KP_MINUS] = 0x4A;
    t[SDL_SCANCODE_KP_PLUS] = 0x4E;
    t[SDL_SCANCODE_KP_ENTER] = kExtended | 0x1C;
    // From keypad 1 to 9. These share their codes with the cursor block and differ only by the
    // missing flag: keypad 6 is 4D, Right is E0 4D.
    constexpr int keypad[9] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = keypad[i];
    t[SDL_SCANCODE_KP_0] = 0x52;
    t[SDL_SCANCODE_KP_PERIOD] = 0x53;
    t[SDL_SCANCODE_NONUSBACKSLASH] = 0x56;
    t[SDL_SCANCODE_APPLICATION] = kExtended | 0x5D;
    t[SDL_SCANCODE_LCTRL] = 0x1D;
    t[SDL_SCANCODE_LSHIFT] = 0x2A;
    t[SDL_SCANCODE_LALT] = 0x38;
    t[SDL_SCANCODE_LGUI] = kExtended | 0x5B;
    t[SDL_SCANCODE_RCTRL] = kExtended | 0x1D;
    t[SDL_SCANCODE_RSHIFT] = 0x36;
    t[SDL_SCANCODE_RALT] = kExtended | 0x38;
    t[SDL_SCANCODE_RGUI] = kExtended | 0x5C;
    return t;
}

constexpr std::array<int, SDL_NUM_SCANCODES> kTable = build_table();

}  // namespace

// Writes up to six bytes, so out must have room for Pause's sequence.
std::size_t set1_sequence(SDL_Scancode key, bool pressed, std::uint8_t out[kMaxScancodeBytes]) {
    if (key == SDL_SCANCODE_PRINTSCREEN) {
        // Print Screen sends a fake shift around its extended code.
        constexpr std::uint8_t make[4] = {0xE0, 0x2A, 0xE0, 0x37};
        // Released in reverse order: the key first, then the fake shift.
        constexpr std::uint8_t brk[4] = {0xE0, 0xB7, 0xE0, 0xAA};
        for (int i = 0; i < 4; ++i) out[i] = pressed ? make[i] : brk[i];
        return 4;
    }
    if (key == SDL_SCANCODE_PAUSE) {
        // Pause sends its make and break together on press, nothing on release.
        if (!pressed) return 0;
        constexpr std::uint8_t seq[6] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
        for (int i = 0; i < 6; ++i) out[i] = seq[i];
        return 6;
    }
    // Guards the table index against values outside SDL's range.
    if (key < 0 || key >= SDL_NUM_SCANCODES) return 0;
    int code = kTable[key];
    if (code == 0) return 0;
    std::size_t n = 0;
    if (code & kExtended) out[n++] = 0xE0;
    // Drops the flag and leaves bit 7 free to mark a release: Right, 0x14D, gives E0 4D when
    // pressed and E0 CD when released.
    std::uint8_t byte = static_cast<std::uint8_t>(code & 0x7F);
    out[n++] = pressed ? byte : static_cast<std::uint8_t>(byte | 0x80);
    return n;
}

}  // namespace host
