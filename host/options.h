// The host's command line: the settings of the virtual PC and its front
// end, like an emulator's. The demo itself takes no arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class ScaleMode {
    sharp,    // integer nearest upscale, then one linear pass to 4:3
    square,   // 320x200 with square pixels, integer scaled
    nearest,  // plain nearest to 4:3
};

// The processor a newcomer's run models: on it part one's images dissolve
// over seconds and are gone before the next one comes (README).
inline constexpr const char* kDefaultCpu = "pentium-90";

struct Options {
    bool headless = false;
    double speed = 1.0;
    bool speed_given = false;  // --speed was on the command line
    bool has_setup_keys = false;
    std::string setup_keys;  // pre-typed console keys, read before the terminal
    ScaleMode scale = ScaleMode::sharp;
    bool fullscreen = false;
    std::uint16_t sb_port = 0x220;
    std::uint8_t sb_irq = 5;
    std::uint8_t sb_dma = 1;
    std::string audio_capture;  // WAV file of what the sound card played
    std::string record;                // video file of the show (.mkv or .mp4)
    std::vector<double> screenshot_at;  // show-clock seconds, ascending
    std::string capture_dir = "capture";  // where screenshots and recordings go
    bool capture_dir_given = false;       // --capture-dir: made at start when missing
    std::string data_dir;                 // --data: the data files' folder
    std::string cpu = kDefaultCpu;      // processor model of the main flow (machine/cpu_model.h)
};

enum class ParseResult {
    run,    // options are good: start the machine
    help,   // --help: print usage() and exit 0
    version,  // --version: print version_line() and exit 0
    error,  // *error says what is wrong: print it and exit 2
};

// Parses argv[1..argc-1]. Accepts "--name VALUE" and "--name=VALUE".
ParseResult parse_options(int argc, const char* const* argv, Options* options,
                          std::string* error);

// True when --record FILE asks for the lossless recording (.mkv).
bool record_is_lossless(const std::string& path);

// The --help text.
std::string usage(const char* program);

// The --version line of a binary ("brimvale 1.0\n").
std::string version_line(const char* name);

}  // namespace host
