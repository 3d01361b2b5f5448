// The VGA's window: display memory as the virtual VGA scans it out, shown
// through the DAC in a resizable SDL window; in text mode the 80x25 text
// screen with its cursor, at the same 4:3. Keys in the window go to the
// keyboard controller.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/geometry.h"
#include "host/pacing.h"
#include "host/options.h"
#include "host/scaler.h"
#include "host/text_screen.h"
#include "machine/machine.h"

namespace host {

// DAC entries (6-bit red, green, blue) as ARGB8888; bytes above 63 count
// by their low six bits, as the DAC keeps only those.
void dac_to_argb(const std::uint8_t dac[768], std::uint32_t argb[256]);
// One captured frame as 320x200 ARGB8888 pixels, pitch in bytes.
void convert_frame(const machine::Frame& frame, std::uint32_t* pixels, int pitch);

// Hands frames from the scanout thread to the render loop: the last few
// published are kept, so that the loop can show the one that its display
// refresh is due, not just whichever came last.
class FrameExchange {
public:
    FrameExchange();
    // Writer: the slot to fill, then publish() it. The slot is never one
    // the reader may copy.
    machine::Frame& write_slot() { return slots_[write_]; }
    void publish();
    // Reader: the newest frame published since the last frame taken, or
    // null. The frame stays valid until the next take.
    const machine::Frame* take_latest() { return take_until(UINT64_MAX); }
    // The same among frames numbered at most max_number; newer ones stay
    // for a later take.
    const machine::Frame* take_until(std::uint64_t max_number);

private:
    static constexpr int kSlots = 4;
    std::unique_ptr<machine::Frame[]> slots_;
    std::unique_ptr<machine::Frame> taken_;
    std::mutex mutex_;
    int write_ = 0;
    std::uint64_t published_at_[kSlots] = {};  // publish order, 0: not readable
    std::uint64_t publish_count_ = 0;
    std::uint64_t last_taken_ = 0;  // number of the frame last taken
    bool taken_any_ = false;
};

// Takes a frame at the start of every vertical retrace of the virtual VGA
// (while in mode 13h), as the machine raises it.
class Scanout final : public machine::RetraceWatcher {
public:
    explicit Scanout(FrameExchange& exchange) : exchange_(exchange) {}
    ~Scanout() override { stop(); }
    void start();
    void stop();
    void retrace(std::uint64_t k, std::int64_t t) override;

private:
    FrameExchange& exchange_;
    std::atomic<bool> running_{false};
    bool taken_any_ = false;
    std::int64_t last_taken_ns_ = 0;
};

class Window {
public:
    // Initialises SDL video and opens the (hidden) window; null and *error
    // when there is no display. Call after machine::power_on.
    static std::unique_ptr<Window> open(const Options& options, std::string* error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // One pass of the render loop: window events, keys, showing or hiding
    // for the video mode, and the newest frame presented at the display's
    // refresh. Returns within about one display frame.
    void pump();

    // Takes a screenshot at the next draw, as Ctrl+F5 and PrintScreen do.
    void request_screenshot() { shot_requested_ = true; }

    // Called on the render loop's thread for Ctrl+F7 (video) and Ctrl+F6
    // (sound); null for none.
    void on_record_keys(std::function<void()> video, std::function<void()> sound) {
        record_video_ = std::move(video);
        record_sound_ = std::move(sound);
    }

    // What the presents showed so far: left-out and repeated frames.
    const PresentStats& present_stats() const { return present_stats_; }

    // For tests: the renderer and whether the window is up.
    SDL_Renderer* renderer() const { return renderer_; }
    SDL_Window* sdl_window() const { return window_; }
    bool shown() const { return shown_; }

private:
    Window() = default;
    bool create_textures();
    void handle(const SDL_Event& event);
    void handle_key(const SDL_KeyboardEvent& key);
    void toggle_fullscreen();
    void upload(const machine::Frame& frame);
    bool update_text_screen();
    void take_screenshot();
    void update_display_rate();
    void draw();
    void draw_scaled(const Geometry& g, int src_w, int src_h, const std::uint32_t* pixels, int prescale_x,
                     int prescale_y);

    ScaleMode scale_ = ScaleMode::sharp;
    bool fullscreen_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* screen_ = nullptr;   // 320x200 streaming, nearest
    SDL_Texture* text_ = nullptr;     // 640x400 streaming: the text screen
    SDL_Texture* target_ = nullptr;   // sharp: the integer upscale, linear
    int target_w_ = 0, target_h_ = 0;
    // Without a GPU (SDL's software renderer, or OpenGL drawn by the
    // processor) the picture is scaled here, in one pass, into a texture
    // of its size on screen that is drawn unscaled.
    bool software_ = false;
    Scaler scaler_;
    SDL_Texture* scaled_ = nullptr;
    int scaled_w_ = 0, scaled_h_ = 0;
    std::vector<std::uint32_t> graphics_pixels_;  // the frame through the DAC, 320x200
    std::vector<std::uint32_t> text_pixels_;      // the text screen, 640x400
    bool text_mode_ = false;                      // what the window shows
    std::uint8_t text_cells_[kTextBytes] = {};
    TextCursor text_cursor_;
    bool text_cursor_on_ = false, text_blink_on_ = false;
    bool text_drawn_ = false;
    std::function<void()> record_video_, record_sound_;
    int max_texture_w_ = 0, max_texture_h_ = 0;
    bool targets_supported_ = false;
    bool shown_ = false;
    bool dirty_ = false;
    bool closed_ = false;  // a close was seen in this pass of pump()
    bool swallowed_[SDL_NUM_SCANCODES] = {};  // fullscreen keys, kept from the PC
    bool vsync_ = false;
    FramePacer pacer_;
    PresentStats present_stats_;
    std::uint64_t shown_number_ = 0;
    bool shot_requested_ = false;
    std::string capture_dir_ = ".";
    std::unique_ptr<machine::Frame> last_frame_;  // the frame on screen, for screenshots
    bool has_frame_ = false;
    FrameExchange exchange_;
    std::unique_ptr<Scanout> scanout_;
};

}  // namespace host
