#include "host/keymap.h"

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes sequence(SDL_Scancode key, bool pressed) {
    std::uint8_t out[host::kMaxScancodeBytes];
    std::size_t n = host::set1_sequence(key, pressed, out);
    return Bytes(out, out + n);
}

struct KeyCase {
    SDL_Scancode key;
    Bytes make;
    Bytes brk;
};

TEST(Keymap, MakeAndBreakCodes) {
    const std::vector<KeyCase> cases = {
        {SDL_SCANCODE_ESCAPE, {0x01}, {0x81}},
        {SDL_SCANCODE_1, {0x02}, {0x82}},
        {SDL_SCANCODE_0, {0x0B}, {0x8B}},
        {SDL_SCANCODE_Q, {0x10}, {0x90}},
        {SDL_SCANCODE_A, {0x1E}, {0x9E}},
        {SDL_SCANCODE_Z, {0x2C}, {0xAC}},
        {SDL_SCANCODE_B, {0x30}, {0xB0}},
        {SDL_SCANCODE_M, {0x32}, {0xB2}},
        {SDL_SCANCODE_RETURN, {0x1C}, {0x9C}},
        {SDL_SCANCODE_SPACE, {0x39}, {0xB9}},
        {SDL_SCANCODE_BACKSPACE, {0x0E}, {0x8E}},
        {SDL_SCANCODE_TAB, {0x0F}, {0x8F}},
        {SDL_SCANCODE_LSHIFT, {0x2A}, {0xAA}},
        {SDL_SCANCODE_RSHIFT, {0x36}, {0xB6}},
        {SDL_SCANCODE_LCTRL, {0x1D}, {0x9D}},
        {SDL_SCANCODE_LALT, {0x38}, {0xB8}},
        {SDL_SCANCODE_GRAVE, {0x29}, {0xA9}},
        {SDL_SCANCODE_F1, {0x3B}, {0xBB}},
        {SDL_SCANCODE_F10, {0x44}, {0xC4}},
        {SDL_SCANCODE_F11, {0x57}, {0xD7}},
        {SDL_SCANCODE_F12, {0x58}, {0xD8}},
        {SDL_SCANCODE_KP_7, {0x47}, {0xC7}},
        {SDL_SCANCODE_KP_0, {0x52}, {0xD2}},
        {SDL_SCANCODE_KP_MULTIPLY, {0x37}, {0xB7}},
        {SDL_SCANCODE_RCTRL, {0xE0, 0x1D}, {0xE0, 0x9D}},
        {SDL_SCANCODE_RALT, {0xE0, 0x38}, {0xE0, 0xB8}},
        {SDL_SCANCODE_UP, {0xE0, 0x48}, {0xE0, 0xC8}},
        {SDL_SCANCODE_DOWN, {0xE0, 0x50}, {0xE0, 0xD0}},
        {SDL_SCANCODE_LEFT, {0xE0, 0x4B}, {0xE0, 0xCB}},
        {SDL_SCANCODE_RIGHT, {0xE0, 0x4D}, {0xE0, 0xCD}},
        {SDL_SCANCODE_HOME, {0xE0, 0x47}, {0xE0, 0xC7}},
        {SDL_SCANCODE_DELETE, {0xE0, 0x53}, {0xE0, 0xD3}},
        {SDL_SCANCODE_KP_ENTER, {0xE0, 0x1C}, {0xE0, 0x9C}},
        {SDL_SCANCODE_KP_DIVIDE, {0xE0, 0x35}, {0xE0, 0xB5}},
        {SDL_SCANCODE_PRINTSCREEN, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
        {SDL_SCANCODE_PAUSE, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
        {SDL_SCANCODE_F13, {}, {}},
        {SDL_SCANCODE_UNKNOWN, {}, {}},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(sequence(c.key, true), c.make) << SDL_GetScancodeName(c.key);
        EXPECT_EQ(sequence(c.key, false), c.brk) << SDL_GetScancodeName(c.key);
    }
}

TEST(Keymap, OutOfRangeScancodesAreIgnored) {
    EXPECT_TRUE(sequence(static_cast<SDL_Scancode>(-1), true).empty());
    EXPECT_TRUE(sequence(SDL_NUM_SCANCODES, true).empty());
}

TEST(Keymap, EveryMappedKeyHasADistinctMakeCode) {
    std::vector<int> owner(0x200, -1);
    for (int k = 0; k < SDL_NUM_SCANCODES; ++k) {
        auto make = sequence(static_cast<SDL_Scancode>(k), true);
        if (make.empty() || make.size() > 2) continue;
        int code = make.size() == 2 ? 0x100 | make[1] : make[0];
        EXPECT_LT(code & 0x7F, 0x80);
        // The two backslash keys share the PC's key.
        if (owner[code] >= 0 && !(code == 0x2B))
            ADD_FAILURE() << SDL_GetScancodeName(SDL_Scancode(k)) << " and "
                          << SDL_GetScancodeName(SDL_Scancode(owner[code]));
        owner[code] = k;
        EXPECT_EQ(make.back() & 0x80, 0);
    }
}

}  // namespace
