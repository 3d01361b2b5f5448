#include "platform/display.h"

#include <cstring>

#include "platform/demo_state.h"
#include "platform/pc.h"

namespace brimvale {

namespace {
constexpr std::uint16_t kInputStatus = 0x3DA;
constexpr std::uint16_t kDacWriteIndex = 0x3C8;
constexpr std::uint16_t kDacData = 0x3C9;
constexpr std::uint8_t kRetrace = 0x08;

void upload_entries(const std::uint8_t* palette, int first_entry, int count) {
    wait_retrace_start();
    write_dac(first_entry, count, palette + 3 * first_entry);
}
}  // namespace

void write_dac(int first_entry, int count, const std::uint8_t* bytes) {
    pc::outp(kDacWriteIndex, std::uint8_t(first_entry));
    for (int i = 0; i < 3 * count; ++i) pc::outp(kDacData, bytes[i]);
}

void set_graphics_mode() { pc::bios_set_video_mode(0x13); }
void set_text_mode() { pc::bios_set_video_mode(0x03); }

void wait_retrace_start() {
    while (pc::inp(kInputStatus) & kRetrace) {
    }
    while (!(pc::inp(kInputStatus) & kRetrace)) {
    }
}

void wait_retrace_end() {
    while (!(pc::inp(kInputStatus) & kRetrace)) {
    }
    while (pc::inp(kInputStatus) & kRetrace) {
    }
}

void present_frame() {
    wait_retrace_end();
    std::memcpy(demo.display_memory, demo.back_buffer, kFrameBytes);
    std::memset(demo.back_buffer, 0, kFrameBytes);
}

void upload_palette(const std::uint8_t* palette) { upload_entries(palette, 0, 256); }
void upload_palette_low(const std::uint8_t* palette) { upload_entries(palette, 0, 64); }
void upload_palette_mid(const std::uint8_t* palette) { upload_entries(palette, 64, 64); }

void show_picture(int n) {
    // A picture number outside 1-16 shows nothing.
    if (n < 1 || n > kPictureCount || !demo.picture_images[n]) return;
    upload_palette(demo.picture_palettes[n]);
    std::memcpy(demo.display_memory, demo.picture_images[n], kFrameBytes);
}

}  // namespace brimvale
