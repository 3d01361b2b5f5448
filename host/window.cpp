#include "host/window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/keymap.h"
#include "host/quiet.h"
#include "host/screenshot.h"
#include "host/terminal.h"

namespace host {

namespace {
constexpr std::uint8_t kGraphicsMode = 0x13;

std::int64_t host_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    const std::int64_t now = host_now_ns();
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
    w->renderer_ = SDL_CreateRenderer(w->window_, -1,
                                      SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (w->renderer_ == nullptr)
        w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
    if (w->renderer_ == nullptr) {
        *error = SDL_GetError();
        return nullptr;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(w->renderer_, &info) == 0) {
        w->max_texture_w_ = info.max_texture_width;
        w->max_texture_h_ = info.max_texture_height;
        w->vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    }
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
    if (target_) SDL_DestroyTexture(target_);
    if (screen_) SDL_DestroyTexture(screen_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::create_textures() {
    if (target_) SDL_DestroyTexture(target_);
    if (screen_) SDL_DestroyTexture(screen_);
    target_ = nullptr;
    target_w_ = target_h_ = 0;
    // No palettised textures in SDL 2: the DAC lookup is done here.
    screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
    if (screen_ == nullptr) return false;
    SDL_SetTextureScaleMode(screen_, SDL_ScaleModeNearest);
    void* pixels;
    int pitch;
    if (SDL_LockTexture(screen_, nullptr, &pixels, &pitch) == 0) {
        for (int y = 0; y < kScreenHeight; ++y)
            std::memset(static_cast<std::uint8_t*>(pixels) + std::ptrdiff_t(y) * pitch, 0,
                        kScreenWidth * 4);
        SDL_UnlockTexture(screen_);
    }
    return true;
}

void Window::pump() {
    SDL_Event event;
    closed_ = false;
    while (SDL_PollEvent(&event)) handle(event);

    bool want = machine::video_mode() == kGraphicsMode;
    if (want != shown_) {
        shown_ = want;
        if (shown_) {
            SDL_ShowWindow(window_);
            if (fullscreen_) SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            SDL_RaiseWindow(window_);
            dirty_ = true;
        } else {
            SDL_HideWindow(window_);
        }
    }
    if (!shown_) {
        SDL_WaitEventTimeout(nullptr, 10);
        return;
    }
    // The frame this refresh is due (every new one when not paced).
    std::uint64_t max_number = UINT64_MAX;
    const std::int64_t deadline = pacer_.deadline(host_now_ns());
    if (deadline != std::numeric_limits<std::int64_t>::max()) {
        const machine::Clock& clock = machine::clock();
        const std::int64_t at = clock.now() - std::int64_t(double(host_now_ns() - deadline) * clock.speed());
        max_number = machine::next_retrace(at);
    }
    if (const machine::Frame* frame = exchange_.take_until(max_number)) {
        upload(*frame);
        shown_number_ = frame->number;
        dirty_ = true;
    }
    if (dirty_ || shot_requested_) {
        dirty_ = false;
        draw();
        if (shot_requested_) {
            shot_requested_ = false;
            take_screenshot();
        }
        SDL_RenderPresent(renderer_);  // waits for the display's refresh with vsync
        pacer_.presented(host_now_ns());
        present_stats_.shown(shown_number_);
    } else {
        SDL_WaitEventTimeout(nullptr, 2);
    }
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
    if (!has_frame_) return;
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
    const std::string name = save_screenshot(capture_dir_, *last_frame_, shown, &error);
    if (name.empty()) std::fprintf(stderr, "brimvale: %s\n", error.c_str());
    else std::fprintf(stderr, "brimvale: screenshot %s\n", name.c_str());
}

void Window::upload(const machine::Frame& frame) {
    if (!last_frame_) last_frame_ = std::make_unique<machine::Frame>();
    *last_frame_ = frame;
    has_frame_ = true;
    void* pixels;
    int pitch;
    if (SDL_LockTexture(screen_, nullptr, &pixels, &pitch) != 0) return;
    convert_frame(frame, static_cast<std::uint32_t*>(pixels), pitch);
    SDL_UnlockTexture(screen_);
}

void Window::draw() {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return;
    Geometry g = compute_geometry(scale_, width, height);
    SDL_Rect dest = {g.dest.x, g.dest.y, g.dest.w, g.dest.h};

    SDL_Texture* source = screen_;
    if (g.linear && targets_supported_) {
        int tw = kScreenWidth * g.prescale_x, th = kScreenHeight * g.prescale_y;
        if (max_texture_w_ > 0) tw = std::max(kScreenWidth, std::min(tw, max_texture_w_ / kScreenWidth * kScreenWidth));
        if (max_texture_h_ > 0) th = std::max(kScreenHeight, std::min(th, max_texture_h_ / kScreenHeight * kScreenHeight));
        if (target_ == nullptr || tw != target_w_ || th != target_h_) {
            if (target_) SDL_DestroyTexture(target_);
            target_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_TARGET, tw, th);
            target_w_ = tw;
            target_h_ = th;
            if (target_) SDL_SetTextureScaleMode(target_, SDL_ScaleModeLinear);
        }
        if (target_ && SDL_SetRenderTarget(renderer_, target_) == 0) {
            SDL_RenderCopy(renderer_, screen_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            source = target_;
        }
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, source, nullptr, &dest);
}

}  // namespace host
