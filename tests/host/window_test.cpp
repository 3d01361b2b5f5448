#include "host/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/signals.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

TEST(Dac, SixBitValuesSpanTheFullRange) {
    std::uint8_t dac[768] = {};
    dac[3 * 1 + 0] = 63;  // entry 1 pure red
    dac[3 * 2 + 1] = 32;
    dac[3 * 3 + 2] = 1;
    dac[3 * 4 + 0] = 64 + 63;  // the DAC keeps only the low six bits
    std::uint32_t argb[256];
    host::dac_to_argb(dac, argb);
    EXPECT_EQ(argb[0], 0xFF000000u);
    EXPECT_EQ(argb[1], 0xFFFF0000u);
    EXPECT_EQ(argb[2], 0xFF008200u);  // 32 -> 130
    EXPECT_EQ(argb[3], 0xFF000004u);
    EXPECT_EQ(argb[4], 0xFFFF0000u);
}

TEST(Dac, FrameGoesThroughTheDacRowByRow) {
    auto frame = std::make_unique<machine::Frame>();
    std::memset(frame.get(), 0, sizeof *frame);
    frame->dac[3 * 7 + 2] = 63;          // entry 7 blue
    frame->pixels[0] = 7;                // top left
    frame->pixels[199 * 320 + 319] = 7;  // bottom right
    // Pitch wider than a row: the padding stays untouched.
    const int pitch = 330 * 4;
    std::vector<std::uint32_t> out(330 * 200, 0x12345678u);
    host::convert_frame(*frame, out.data(), pitch);
    EXPECT_EQ(out[0], 0xFF0000FFu);
    EXPECT_EQ(out[1], 0xFF000000u);
    EXPECT_EQ(out[199 * 330 + 319], 0xFF0000FFu);
    EXPECT_EQ(out[199 * 330 + 320], 0x12345678u);
    EXPECT_EQ(out[320], 0x12345678u);
}

TEST(FrameExchange, ReaderGetsTheNewestFrameOnce) {
    host::FrameExchange exchange;
    EXPECT_EQ(exchange.take_latest(), nullptr);
    exchange.write_slot().number = 1;
    exchange.publish();
    exchange.write_slot().number = 2;
    exchange.publish();  // frame 1 is dropped, as on a slower display
    const machine::Frame* f = exchange.take_latest();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number, 2u);
    EXPECT_EQ(exchange.take_latest(), nullptr);
    // The writer never writes into the slot being read.
    exchange.write_slot().number = 3;
    EXPECT_EQ(f->number, 2u);
    exchange.publish();
    EXPECT_EQ(exchange.take_latest()->number, 3u);
}

TEST(FrameExchange, ConcurrentFramesArriveWholeAndInOrder) {
    host::FrameExchange exchange;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t n = 1; n <= 20000; ++n) {
            machine::Frame& slot = exchange.write_slot();
            std::memset(slot.pixels, int(n & 0xFF), sizeof slot.pixels);
            slot.number = n;
            exchange.publish();
        }
        done = true;
    });
    std::uint64_t last = 0;
    while (!done.load()) {
        if (const machine::Frame* f = exchange.take_latest()) {
            ASSERT_GT(f->number, last);
            last = f->number;
            std::uint8_t fill = std::uint8_t(f->number & 0xFF);
            ASSERT_EQ(f->pixels[0], fill);
            ASSERT_EQ(f->pixels[63999], fill);
        }
    }
    writer.join();
}

// SDL's offscreen driver, or BRIMVALE_WINDOW_DRIVER (x11 under xvfb-run
// checks a real X server).
void use_test_video_driver() {
    const char* driver = std::getenv("BRIMVALE_WINDOW_DRIVER");
    setenv("SDL_VIDEODRIVER", driver ? driver : "offscreen", 1);
    // The GL drivers behind an accelerated renderer or window surface keep
    // allocations past exit that the leak checker reports.
    if (!driver) {
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    }
}

std::uint32_t pixel_at(SDL_Renderer* renderer, int x, int y) {
    std::uint32_t value = 0;
    SDL_Rect probe = {x, y, 1, 1};
    SDL_RenderReadPixels(renderer, &probe, SDL_PIXELFORMAT_ARGB8888, &value, 4);
    return value;
}

// Pumps (bounded) until the pixel at (x, y) has the wanted value.
bool pump_until(host::Window& window, int x, int y, std::uint32_t wanted) {
    for (int i = 0; i < 500; ++i) {
        window.pump();
        if (pixel_at(window.renderer(), x, y) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The window path under SDL's offscreen driver: up in text mode and in
// mode 13h, showing display memory through the DAC, keys to port 0x60.
TEST(Window, ShowsModeThirteenThroughTheDac) {
    use_test_video_driver();
    machine::Config config;
    machine::power_on(config);
    host::Options options;
    options.scale = host::ScaleMode::nearest;
    std::string error;
    auto window = host::Window::open(options, &error);
    if (!window) {
        machine::power_off();
        GTEST_SKIP() << "no offscreen video: " << error;
    }
    window->pump();
    EXPECT_TRUE(window->shown()) << "the text screen is shown too";

    using namespace brimvale;
    pc::bios_set_video_mode(0x13);
    std::uint8_t* screen = pc::physical_memory(0xA0000);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) screen[y * 320 + x] = x < 160 ? 1 : 2;
    pc::outp(0x3C8, 1);
    for (std::uint8_t v : {63, 0, 0, 0, 63, 0}) pc::outp(0x3C9, v);

    // Wait (bounded) for a retrace to carry the frame to the screen.
    int width = 0, height = 0;
    std::uint32_t left = 0, right = 0;
    for (int i = 0; i < 500; ++i) {
        window->pump();
        SDL_GetRendererOutputSize(window->renderer(), &width, &height);
        SDL_Rect probe_left = {width / 4, height / 2, 1, 1};
        SDL_Rect probe_right = {width * 3 / 4, height / 2, 1, 1};
        SDL_RenderReadPixels(window->renderer(), &probe_left, SDL_PIXELFORMAT_ARGB8888, &left, 4);
        SDL_RenderReadPixels(window->renderer(), &probe_right, SDL_PIXELFORMAT_ARGB8888, &right,
                             4);
        if (left == 0xFFFF0000u && right == 0xFF00FF00u) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(window->shown());
    EXPECT_EQ(left, 0xFFFF0000u);
    EXPECT_EQ(right, 0xFF00FF00u);

    // A key in the window reaches the keyboard controller; an extended key
    // comes with its prefix.
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_UP;
    SDL_PushEvent(&key);
    key.type = SDL_KEYUP;
    key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&key);
    // F11 toggles fullscreen and is kept from the PC.
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_F11;
    SDL_PushEvent(&key);
    window->pump();
    std::vector<int> codes;
    while (pc::inp(0x64) & 1) codes.push_back(pc::inp(0x60));
    EXPECT_EQ(codes, std::vector<int>({0xE0, 0x48, 0x81}));

    // Closing the window asks for a stop.
    EXPECT_FALSE(host::take_stop_request());
    SDL_Event close = {};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);  // one close, both events: still one request
    window->pump();
    EXPECT_TRUE(host::take_stop_request());

    pc::bios_set_video_mode(0x03);
    window->pump();
    EXPECT_TRUE(window->shown());
    window.reset();
    machine::power_off();
}

}  // namespace

// Each scale mode draws the picture into its rectangle and leaves the
// letterbox black, also after the window is resized.
TEST(Window, ScaleModesFillTheirRectangle) {
    use_test_video_driver();
    for (host::ScaleMode mode :
         {host::ScaleMode::sharp, host::ScaleMode::square, host::ScaleMode::nearest}) {
        machine::Config config;
        machine::power_on(config);
        host::Options options;
        options.scale = mode;
        std::string error;
        auto window = host::Window::open(options, &error);
        if (!window) {
            machine::power_off();
            GTEST_SKIP() << "no offscreen video: " << error;
        }
        using namespace brimvale;
        pc::bios_set_video_mode(0x13);
        std::memset(pc::physical_memory(0xA0000), 1, 64000);
        pc::outp(0x3C8, 1);
        for (std::uint8_t v : {63, 0, 0}) pc::outp(0x3C9, v);
        for (auto [w, h] : {std::pair{960, 720}, {1000, 700}}) {
            SDL_SetWindowSize(window->sdl_window(), w, h);
            window->pump();
            int width = 0, height = 0;
            SDL_GetRendererOutputSize(window->renderer(), &width, &height);
            EXPECT_EQ(width, w);
            EXPECT_EQ(height, h);
            host::Geometry g = host::compute_geometry(mode, width, height);
            const host::Rect& d = g.dest;
            std::string at = std::to_string(int(mode)) + " at " + std::to_string(width) + "x" +
                             std::to_string(height);
            EXPECT_TRUE(pump_until(*window, d.x + d.w / 2, d.y + d.h / 2, 0xFFFF0000u)) << at;
            // The picture's corners are inside, the bars outside black.
            EXPECT_EQ(pixel_at(window->renderer(), d.x, d.y), 0xFFFF0000u) << at;
            EXPECT_EQ(pixel_at(window->renderer(), d.x + d.w - 1, d.y + d.h - 1), 0xFFFF0000u)
                << at;
            if (d.x > 0) {
                EXPECT_EQ(pixel_at(window->renderer(), d.x - 1, d.y), 0xFF000000u) << at;
            }
            if (d.y > 0) {
                EXPECT_EQ(pixel_at(window->renderer(), d.x, d.y - 1), 0xFF000000u) << at;
            }
        }
        window.reset();
        machine::power_off();
    }
}

// Ctrl+F5 and PrintScreen write the frame on screen into the capture
// folder and are kept from the PC; the pointer is hidden over the window.
TEST(Window, ScreenshotKeysWriteTheFrameAndHideFromThePc) {
    use_test_video_driver();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("brimvale-window-shots-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    machine::Config config;
    machine::power_on(config);
    host::Options options;
    options.capture_dir = dir.string();
    std::string error;
    auto window = host::Window::open(options, &error);
    if (!window) {
        machine::power_off();
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no offscreen video: " << error;
    }
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    using namespace brimvale;
    pc::bios_set_video_mode(0x13);
    std::memset(pc::physical_memory(0xA0000), 1, 64000);
    pc::outp(0x3C8, 1);
    for (std::uint8_t v : {63, 0, 0}) pc::outp(0x3C9, v);
    int width = 0, height = 0;
    window->pump();
    SDL_GetRendererOutputSize(window->renderer(), &width, &height);
    ASSERT_TRUE(pump_until(*window, width / 2, height / 2, 0xFFFF0000u));

    const struct {
        SDL_Scancode code;
        Uint16 mod;
        const char* file;
    } keys[] = {{SDL_SCANCODE_F5, KMOD_LCTRL, "brimvale-0001.png"}, {SDL_SCANCODE_PRINTSCREEN, 0, "brimvale-0002.png"}};
    for (const auto& k : keys) {
        SDL_Event key = {};
        key.type = SDL_KEYDOWN;
        key.key.keysym.scancode = k.code;
        key.key.keysym.mod = k.mod;
        SDL_PushEvent(&key);
        key.type = SDL_KEYUP;
        SDL_PushEvent(&key);
        window->pump();
        window->pump();
        EXPECT_TRUE(std::filesystem::exists(dir / k.file)) << k.file;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "brimvale-0003.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "brimvale-0001-shown.png"));
    EXPECT_FALSE(pc::inp(0x64) & 1) << "a screenshot key reached the PC";
    window.reset();
    machine::power_off();
    std::filesystem::remove_all(dir);
}

// In text mode the window shows the text screen: what the console printed,
// in its colours, with the cursor after it.
TEST(Window, ShowsTheTextScreenInTextMode) {
    use_test_video_driver();
    machine::Config config;
    machine::power_on(config);
    host::Options options;
    options.scale = host::ScaleMode::square;  // 640x400 at 960x720: whole pixels
    std::string error;
    auto window = host::Window::open(options, &error);
    if (!window) {
        machine::power_off();
        GTEST_SKIP() << "no offscreen video: " << error;
    }
    SDL_SetWindowSize(window->sdl_window(), 640, 400);
    std::uint8_t* cells = brimvale::pc::physical_memory(0xB8000);
    cells[0] = 0xDB;  // a full block, white on blue
    cells[1] = 0x1F;
    window->pump();
    EXPECT_TRUE(window->shown());
    EXPECT_TRUE(pump_until(*window, 3, 8, 0xFFFFFFFFu)) << "the block's pixels";
    window.reset();
    machine::power_off();
}

// Ctrl+F7 and Ctrl+F6 reach the recording toggles once a press, and not
// the PC; F7 alone is the PC's key.
TEST(Window, RecordKeysToggleAndHideFromThePc) {
    use_test_video_driver();
    machine::Config config;
    machine::power_on(config);
    host::Options options;
    std::string error;
    auto window = host::Window::open(options, &error);
    if (!window) {
        machine::power_off();
        GTEST_SKIP() << "no offscreen video: " << error;
    }
    int video = 0, sound = 0;
    window->on_record_keys([&video] { ++video; }, [&sound] { ++sound; });
    auto press = [](SDL_Scancode code, Uint16 mod, bool repeat = false) {
        SDL_Event key = {};
        key.type = SDL_KEYDOWN;
        key.key.keysym.scancode = code;
        key.key.keysym.mod = mod;
        key.key.repeat = repeat;
        SDL_PushEvent(&key);
        key.type = SDL_KEYUP;
        key.key.repeat = 0;
        SDL_PushEvent(&key);
    };
    press(SDL_SCANCODE_F7, KMOD_LCTRL);
    press(SDL_SCANCODE_F7, KMOD_RCTRL, true);  // a held key's repeat: no second toggle
    press(SDL_SCANCODE_F6, KMOD_LCTRL);
    window->pump();
    EXPECT_EQ(video, 1);
    EXPECT_EQ(sound, 1);
    EXPECT_FALSE(brimvale::pc::inp(0x64) & 1) << "a recording key reached the PC";
    press(SDL_SCANCODE_F7, 0);
    window->pump();
    EXPECT_EQ(video, 1);
    EXPECT_EQ(brimvale::pc::inp(0x60), 0x41) << "F7's make code";
    window.reset();
    machine::power_off();
}
