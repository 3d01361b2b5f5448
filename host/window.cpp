#include "host/window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/capture/capture_folder.h"
#include "host/console.h"
#include "host/keymap.h"
#include "host/capture/output_file.h"
#include "host/quiet.h"
#include "host/capture/screenshot.h"
#include "host/signals.h"

namespace host {

namespace {
constexpr std::uint8_t kGraphicsMode = 0x13;

// True when the renderer is OpenGL rasterised in software (Mesa's
// llvmpipe, softpipe or swrast).
bool gl_is_software(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr || SDL_strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return false;
    constexpr unsigned kGlRenderer = 0x1F01;
    const char* name = reinterpret_cast<const char*>(get_string(kGlRenderer));
    if (name == nullptr) return false;
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (SDL_strstr(name, soft) != nullptr) return true;
    return false;
}

}

void dac_to_argb(const std::uint8_t dac[768], std::uint32_t argb[256]) {
    for (int i = 0; i < 256; ++i) {
        std::uint32_t rgb[3];
        for (int c = 0; c < 3; ++c) {
            std::uint32_t v = dac[i * 3 + c] & 0x3F;
            rgb[c] = (v << 2) | (v >> 4);  // 0..63 onto 0..255, 63 -> 255
        }
        argb[i] = 0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
    }
}

void convert_frame(const machine::Frame& frame, std::uint32_t* pixels, int pitch) {
    std::uint32_t lut[256];
    dac_to_argb(frame.dac, lut);
    auto* row_bytes = reinterpret_cast<std::uint8_t*>(pixels);
    for (int y = 0; y < kScreenHeight; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(row_bytes + std::ptrdiff_t(y) * pitch);
        const std::uint8_t* in = frame.pixels + y * kScreenWidth;
        for (int x = 0; x < kScreenWidth; ++x) out[x] = lut[in[x]];
    }
}

// ---- FrameExchange ----

FrameExchange::FrameExchange() : slots_(new machine::Frame[kSlots]), taken_(new machine::Frame) {
    std::memset(slots_.get(), 0, sizeof(machine::Frame) * kSlots);
    std::memset(taken_.get(), 0, sizeof(machine::Frame));
}

void FrameExchange::publish() {
    std::lock_guard<std::mutex> lock(mutex_);
    published_at_[write_] = ++publish_count_;
    // Next the oldest slot: it leaves the readable set now.
    int oldest = 0;
    for (int i = 1; i < kSlots; ++i)
        if (published_at_[i] < published_at_[oldest]) oldest = i;
    write_ = oldest;
    published_at_[write_] = 0;
}

const machine::Frame* FrameExchange::take_until(std::uint64_t max_number) {
    std::lock_guard<std::mutex> lock(mutex_);
    int best = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (published_at_[i] == 0) continue;
        const std::uint64_t n = slots_[i].number;
        if (n > max_number || (taken_any_ && n <= last_taken_)) continue;
        if (best < 0 || n > slots_[best].number) best = i;
    }
    if (best < 0) return nullptr;
    std::memcpy(taken_.get(), &slots_[best], sizeof(machine::Frame));
    last_taken_ = taken_->number;
    taken_any_ = true;
    return taken_.get();
}

// ---- Scanout ----

void Scanout::start() {
    if (running_.exchange(true)) return;
    machine::watch_retraces(this);
}

void Scanout::stop() {
    if (!running_.exchange(false)) return;
    machine::unwatch_retraces(this);
}

// A fast machine clock is sampled at most every 4 ms of host time: no
// display shows more.
void Scanout::retrace(std::uint64_t, std::int64_t) {
    if (machine::video_mode() != kGraphicsMode) return;
    const std::int64_t now = machine::Clock::host_now();
    if (taken_any_ && now - last_taken_ns_ < 4'000'000) return;
    taken_any_ = true;
    last_taken_ns_ = now;
    machine::capture_frame(exchange_.write_slot());
    exchange_.publish();
}

// ---- Window ----

std::unique_ptr<Window> Window::open(const Options& options, std::string* error) {
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    Quiet quiet;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *error = SDL_GetError();
        return nullptr;
    }
    // Without a display SDL may fall back to a driver that shows nothing;
    // that counts as no display unless it was asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* wanted = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) &&
        (wanted == nullptr || SDL_strcasecmp(wanted, driver) != 0)) {
        *error = "none found (only SDL's " + std::string(driver) + " driver)";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    std::unique_ptr<Window> w(new Window);
    w->scale_ = options.scale;
    w->fullscreen_ = options.fullscreen;
    w->capture_dir_ = options.capture_dir;

    // 960x720 (4:3 at three times), or the largest multiple that fits.
    int scale = 3;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (scale > 1 && (320 * scale > usable.w || 240 * scale > usable.h)) --scale;
    }
    w->window_ = SDL_CreateWindow("Brimvale", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  320 * scale, 240 * scale,
                                  SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE |
                                      SDL_WINDOW_ALLOW_HIGHDPI);
    if (w->window_ == nullptr) {
        *error = SDL_GetError();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(w->window_, 320, 200);
    // SDL's software renderer draws into the window's surface, which SDL
    // would otherwise put on screen through OpenGL: on a display without a
    // GPU that costs more than the whole picture. Plain X11 (or the
    // driver's own) presents cost a third. The environment still decides.
    const char* render_driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool software_wanted = render_driver != nullptr && SDL_strcasecmp(render_driver, "software") == 0;
    if (software_wanted) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    w->renderer_ = SDL_CreateRenderer(w->window_, -1,
                                      SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    // OpenGL drawn by the processor (a virtual display, no GPU driver)
    // scales the picture slower than the software renderer does: that
    // one is taken instead, unless a renderer was asked for by name.
    if (w->renderer_ != nullptr && render_driver == nullptr && gl_is_software(w->renderer_)) {
        SDL_DestroyRenderer(w->renderer_);
        w->renderer_ = nullptr;
    }
    if (w->renderer_ == nullptr) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (w->renderer_ == nullptr) {
        *error = SDL_GetError();
        return nullptr;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(w->renderer_, &info) == 0) {
        w->max_texture_w_ = info.max_texture_width;
        w->max_texture_h_ = info.max_texture_height;
        w->vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
        w->software_ = (info.name != nullptr && SDL_strcmp(info.name, "software") == 0) || gl_is_software(w->renderer_);
    }
    w->graphics_pixels_.assign(std::size_t(kScreenWidth) * kScreenHeight, 0xFF000000u);
    w->text_pixels_.assign(std::size_t(kTextWidth) * kTextHeight, 0xFF000000u);
    w->update_display_rate();
    w->targets_supported_ = SDL_RenderTargetSupported(w->renderer_) == SDL_TRUE;
    if (!w->create_textures()) {
        *error = SDL_GetError();
        return nullptr;
    }
    // The PC's picture has no pointer of its own.
    SDL_ShowCursor(SDL_DISABLE);
    w->scanout_ = std::make_unique<Scanout>(w->exchange_);
    w->scanout_->start();
    return w;
}

Window::~Window() {
    if (scanout_) scanout_->stop();
    if (scaled_) SDL_DestroyTexture(scaled_);
    if (target_) SDL_DestroyTexture(target_);
    if (text_) SDL_DestroyTexture(text_);
    if (screen_) SDL_DestroyTexture(screen_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::create_textures() {
    for (SDL_Texture** t : {&scaled_, &target_, &text_, &screen_}) {
        if (*t) SDL_DestroyTexture(*t);
        *t = nullptr;
    }
    target_w_ = target_h_ = 0;
    scaled_w_ = scaled_h_ = 0;
    // No palettised textures in SDL 2: the DAC lookup is done here.
    screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
    text_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kTextWidth,
                              kTextHeight);
    if (screen_ == nullptr || text_ == nullptr) return false;
    for (SDL_Texture* t : {screen_, text_}) {
        SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    }
    // What was on them before a device reset.
    SDL_UpdateTexture(screen_, nullptr, graphics_pixels_.data(), kScreenWidth * 4);
    SDL_UpdateTexture(text_, nullptr, text_pixels_.data(), kTextWidth * 4);
    return true;
}

void Window::pump() {
    SDL_Event event;
    closed_ = false;
    while (SDL_PollEvent(&event)) handle(event);

    if (!shown_) {
        shown_ = true;
        SDL_ShowWindow(window_);
        if (fullscreen_) SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_RaiseWindow(window_);
        dirty_ = true;
    }
    const bool text = machine::video_mode() != kGraphicsMode;
    if (text != text_mode_) {
        text_mode_ = text;
        text_drawn_ = false;
        dirty_ = true;
    }
    if (text_mode_) {
        if (update_text_screen()) dirty_ = true;
    } else {
        // The frame this refresh is due (every new one when not paced).
        std::uint64_t max_number = UINT64_MAX;
        const std::int64_t deadline = pacer_.deadline(machine::Clock::host_now());
        if (deadline != std::numeric_limits<std::int64_t>::max()) {
            const machine::Clock& clock = machine::clock();
            const std::int64_t at = clock.now() - std::int64_t(double(machine::Clock::host_now() - deadline) * clock.speed());
            max_number = machine::next_retrace(at);
        }
        if (const machine::Frame* frame = exchange_.take_until(max_number)) {
            upload(*frame);
            shown_number_ = frame->number;
            dirty_ = true;
        }
    }
    if (dirty_ || shot_requested_) {
        dirty_ = false;
        draw();
        if (shot_requested_) {
            shot_requested_ = false;
            take_screenshot();
        }
        SDL_RenderPresent(renderer_);  // waits for the display's refresh with vsync
        pacer_.presented(machine::Clock::host_now());
        if (!text_mode_) present_stats_.shown(shown_number_);
    } else {
        // The text screen changes at the console's pace and the cursor's.
        SDL_WaitEventTimeout(nullptr, text_mode_ ? 10 : 2);
    }
}

// The text screen, redrawn when its cells, its cursor or a blink phase
// changed.
bool Window::update_text_screen() {

    std::uint8_t cells[kTextBytes];
    TextCursor cursor;
    read_text_screen(cells, &cursor);
    const std::uint64_t frame = machine::next_retrace(machine::clock().now());
    const bool cursor_on = cursor_phase(frame), blink_on = blink_phase(frame);
    if (text_drawn_ && std::memcmp(cells, text_cells_, kTextBytes) == 0 && cursor.column == text_cursor_.column &&
        cursor.row == text_cursor_.row && cursor_on == text_cursor_on_ && blink_on == text_blink_on_)
        return false;
    std::memcpy(text_cells_, cells, kTextBytes);
    text_cursor_ = cursor;
    text_cursor_on_ = cursor_on;
    text_blink_on_ = blink_on;
    text_drawn_ = true;
    TextScreen screen;
    screen.cells = text_cells_;
    screen.cursor_column = cursor.column;
    screen.cursor_row = cursor.row;
    screen.cursor_visible = cursor_on;
    screen.blink_visible = blink_on;
    render_text_screen(screen, text_pixels_.data(), kTextWidth * 4);
    if (!software_) SDL_UpdateTexture(text_, nullptr, text_pixels_.data(), kTextWidth * 4);
    return true;
}

void Window::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        // One close may bring both events; it counts once.
        if (!closed_) request_stop();
        closed_ = true;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            if (!closed_) request_stop();
            closed_ = true;
        } else {
            if (event.window.event == SDL_WINDOWEVENT_MOVED || event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
                update_display_rate();
            dirty_ = true;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        handle_key(event.key);
        break;
    case SDL_RENDER_DEVICE_RESET:
        create_textures();
        dirty_ = true;
        break;
    case SDL_RENDER_TARGETS_RESET:
        dirty_ = true;
        break;
    default:
        break;
    }
}

void Window::handle_key(const SDL_KeyboardEvent& key) {
    SDL_Scancode code = key.keysym.scancode;
    if (code < 0 || code >= SDL_NUM_SCANCODES) return;
    bool pressed = key.type == SDL_KEYDOWN;
    if (pressed) {
        bool enter = code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER;
        if ((enter && (key.keysym.mod & KMOD_ALT)) || code == SDL_SCANCODE_F11) {
            if (!key.repeat) toggle_fullscreen();
            swallowed_[code] = true;
            return;
        }
        // Ctrl+F5 or PrintScreen: a screenshot, taken at the next draw.
        if (code == SDL_SCANCODE_PRINTSCREEN || (code == SDL_SCANCODE_F5 && (key.keysym.mod & KMOD_CTRL))) {
            if (!key.repeat) shot_requested_ = true;
            swallowed_[code] = true;
            return;
        }
        // Ctrl+F7 and Ctrl+F6 start and stop a recording of the video or
        // the sound.
        if ((code == SDL_SCANCODE_F7 || code == SDL_SCANCODE_F6) && (key.keysym.mod & KMOD_CTRL)) {
            const std::function<void()>& toggle = code == SDL_SCANCODE_F7 ? record_video_ : record_sound_;
            if (!key.repeat && toggle) toggle();
            swallowed_[code] = true;
            return;
        }
        // Ctrl+C in the window does what it does in the terminal.
        if (code == SDL_SCANCODE_C && (key.keysym.mod & KMOD_CTRL)) {
            if (!key.repeat) request_stop();
            swallowed_[code] = true;
            return;
        }
    } else if (swallowed_[code]) {
        swallowed_[code] = false;
        return;
    }
    std::uint8_t bytes[kMaxScancodeBytes];
    std::size_t n = set1_sequence(code, pressed, bytes);
    // A held key repeats its make code, as the keyboard's typematic does.
    for (std::size_t i = 0; i < n; ++i) machine::key_event(bytes[i]);
}

void Window::toggle_fullscreen() {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    dirty_ = true;
}

// Pacing needs presents that wait for the display, and its rate.
void Window::update_display_rate() {
    SDL_DisplayMode mode;
    double hz = 0;
    if (vsync_ && SDL_GetWindowDisplayMode(window_, &mode) == 0) hz = mode.refresh_rate;
    pacer_.set_display_rate(hz);
}

void Window::take_screenshot() {
    // Screenshots are of the VGA's picture; the text screen has none.
    if (!has_frame_ || text_mode_) return;
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return;
    Geometry g = compute_geometry(scale_, width, height);
    RgbImage shown;
    shown.width = g.dest.w;
    shown.height = g.dest.h;
    shown.pixels.resize(std::size_t(g.dest.w) * std::size_t(g.dest.h));
    SDL_Rect rect = {g.dest.x, g.dest.y, g.dest.w, g.dest.h};
    std::string error;
    if (SDL_RenderReadPixels(renderer_, &rect, SDL_PIXELFORMAT_ARGB8888, shown.pixels.data(), g.dest.w * 4) != 0) {
        // Some renderers cannot be read back: the picture is made the same way.
        shown = sharp_scale(*last_frame_, g.dest.w, g.dest.h);
    }
    std::string name;
    if (ensure_capture_folder(capture_dir_, &error)) name = save_screenshot(capture_dir_, *last_frame_, shown, &error);
    if (name.empty())
        report_output_failure(error);
    else
        std::fprintf(stderr, "brimvale: screenshot %s\n", screenshot_pair(name).c_str());
}

void Window::upload(const machine::Frame& frame) {
    if (!last_frame_) last_frame_ = std::make_unique<machine::Frame>();
    *last_frame_ = frame;
    has_frame_ = true;
    convert_frame(frame, graphics_pixels_.data(), kScreenWidth * 4);
    // Uploaded once per frame shown; the renderer scales it from there.
    if (!software_) SDL_UpdateTexture(screen_, nullptr, graphics_pixels_.data(), kScreenWidth * 4);
}

void Window::draw() {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return;
    Geometry g = compute_geometry(scale_, width, height);
    SDL_Rect dest = {g.dest.x, g.dest.y, g.dest.w, g.dest.h};
    // The text screen has twice the pixels each way: its own whole factors.
    const int src_w = text_mode_ ? kTextWidth : kScreenWidth;
    const int src_h = text_mode_ ? kTextHeight : kScreenHeight;
    const int prescale_x = text_mode_ ? std::max(1, g.dest.w / kTextWidth) : g.prescale_x;
    const int prescale_y = text_mode_ ? std::max(1, g.dest.h / kTextHeight) : g.prescale_y;
    if (software_) {
        draw_scaled(g, src_w, src_h, text_mode_ ? text_pixels_.data() : graphics_pixels_.data(), prescale_x,
                    prescale_y);
        return;
    }

    SDL_Texture* source = text_mode_ ? text_ : screen_;
    if (g.linear && targets_supported_) {
        int tw = src_w * prescale_x, th = src_h * prescale_y;
        if (max_texture_w_ > 0) tw = std::max(src_w, std::min(tw, max_texture_w_ / src_w * src_w));
        if (max_texture_h_ > 0) th = std::max(src_h, std::min(th, max_texture_h_ / src_h * src_h));
        if (target_ == nullptr || tw != target_w_ || th != target_h_) {
            if (target_) SDL_DestroyTexture(target_);
            target_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_TARGET, tw, th);
            target_w_ = tw;
            target_h_ = th;
            if (target_) SDL_SetTextureScaleMode(target_, SDL_ScaleModeLinear);
        }
        if (target_ && SDL_SetRenderTarget(renderer_, target_) == 0) {
            SDL_RenderCopy(renderer_, source, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            source = target_;
        }
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, source, nullptr, &dest);
}

// SDL's software renderer would scale twice, the second time bilinearly
// over the whole upscaled picture: here one pass writes the picture at its
// size on screen, and the renderer only copies it.
void Window::draw_scaled(const Geometry& g, int src_w, int src_h, const std::uint32_t* pixels, int prescale_x,
                         int prescale_y) {
    if (scaled_ == nullptr || scaled_w_ != g.dest.w || scaled_h_ != g.dest.h) {
        if (scaled_) SDL_DestroyTexture(scaled_);
        scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, g.dest.w,
                                    g.dest.h);
        scaled_w_ = g.dest.w;
        scaled_h_ = g.dest.h;
        if (scaled_ == nullptr) return;
        SDL_SetTextureBlendMode(scaled_, SDL_BLENDMODE_NONE);
    }
    if (!scaler_.configured_for(src_w, src_h, g.dest.w, g.dest.h, prescale_x, prescale_y, g.linear))
        scaler_.configure(src_w, src_h, g.dest.w, g.dest.h, prescale_x, prescale_y, g.linear);
    void* out;
    int pitch;
    if (SDL_LockTexture(scaled_, nullptr, &out, &pitch) != 0) return;
    scaler_.scale(pixels, src_w * 4, static_cast<std::uint32_t*>(out), pitch);
    SDL_UnlockTexture(scaled_);
    SDL_Rect dest = {g.dest.x, g.dest.y, g.dest.w, g.dest.h};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, scaled_, nullptr, &dest);
}

}  // namespace host
