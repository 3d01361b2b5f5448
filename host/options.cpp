/*
 * Turns the command line into an Options value and produces the help and version texts.
 * parse_options walks the arguments once, splits off an inline value, and hands numbers, lists and
 * card settings to small parsers that refuse anything not wholly understood. Those parsers return
 * an empty optional or false, and the error line quoting the user's text is composed by
 * parse_options or, for the sound card, by parse_sound_card. Results gather in a local copy that
 * reaches the caller only when the whole line was good. Conflicts between options and the state of
 * folders are left to the caller.
 */
#include "host/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string_view>

#include "machine/cpu_model.h"

namespace host {

namespace {

// Highest machine clock factor we accept: well past what a test needs, low
// enough that the device threads can still keep their timelines.
constexpr double kMaxSpeed = 1000.0;
// Lowest: one timer tick in about five seconds. Below that the machine
// clock all but stands still and the show looks hung.
constexpr double kMinSpeed = 0.01;

// The latest moment of the show a screenshot can be asked for: the show
// runs about three minutes, and a later one would never be taken.
constexpr double kLongestShowSeconds = 600.0;

// Plain decimals only ("2", "0.5", ".25"): strtod would also take hex
// ("0x10" as 16), exponents and infinities, which no setting here means.
std::optional<double> parse_plain_decimal(const std::string& text) {
    // Signs, spaces and a second point all fail in the loop, so a value that gets through cannot
    // be negative; parse_times relies on that and tests only the upper limit.
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return std::nullopt;
    }
    // Refuses the empty string and a lone ".", which pass the loop without a digit.
    if (!digit) return std::nullopt;
    // strtod reports a range error only through errno and never clears it, so an old value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The end check also catches a locale whose decimal point is not ".": strtod would stop at the
    // point and return just the whole part.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Both limits are themselves accepted; 0 falls below the lowest and is refused.
std::optional<double> parse_speed(const std::string& text) {
    auto value = parse_plain_decimal(text);
    if (!value || *value < kMinSpeed || *value > kMaxSpeed) return std::nullopt;
    return value;
}

// Bare hex digits in either case, without a 0x prefix: the "x" is not a digit and ends the parse.
std::optional<unsigned> parse_hex(std::string_view text) {
    // Four digits reach at most 0xFFFF, so the sum below cannot overflow and the port fits its 16
    // bits.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return std::nullopt;
        // "220" goes 2, then 2 * 16 + 2 = 34, then 34 * 16 + 0 = 544, which is 0x220.
        value = value * 16 + digit;
    }
    return value;
}

// PORT,IRQ,DMA in hex, as the setup prompt shows them ("220,5,1"). The port
// is one the prompt can name; one interrupt controller gives lines 2..7
// (0 and 1 are the timer's and the keyboard's), the first DMA controller
// channels 0..3.
bool parse_sound_card(const std::string& text, Options* options, std::string* error) {
    // The fields are views into text, not copies, and stay valid because text outlives them here.
    std::string_view rest = text;
    std::string_view fields[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t comma = rest.find(',');
        // Only the first two fields need a comma after them: "220,5" fails at the second one.
        if (i < 2 && comma == std::string_view::npos) {
            *error = "--sb wants PORT,IRQ,DMA in hex, e.g. 220,5,1; got '" + text + "'";
            return false;
        }
        // The last field takes all that is left, so a fourth value ends up inside it: "220,5,1,7"
        // leaves "1,7", which parse_hex refuses at the comma.
        fields[i] = i < 2 ? rest.substr(0, comma) : rest;
        if (i < 2) rest.remove_prefix(comma + 1);
    }
    auto port = parse_hex(fields[0]);
    auto irq = parse_hex(fields[1]);
    auto dma = parse_hex(fields[2]);
    if (!port || !irq || !dma) {
        *error = "--sb wants PORT,IRQ,DMA in hex, e.g. 220,5,1; got '" + text + "'";
        return false;
    }
    // The mask keeps ports on a multiple of 16: 0x215 & 0xF is 5 and is refused, 0x210 passes.
    if (*port < 0x200 || *port > 0x280 || (*port & 0xF) != 0) {
        *error = "--sb: port must be one of 200, 210, ... 280 (hex); got '" +
                 std::string(fields[0]) + "'";
        return false;
    }
    if (*irq < 2 || *irq > 7) {
        *error = "--sb: IRQ must be 2..7; got '" + std::string(fields[1]) + "'";
        return false;
    }
    if (*dma > 3) {
        *error = "--sb: DMA channel must be 0..3; got '" + std::string(fields[2]) + "'";
        return false;
    }
    // Written only after all three values passed, so a refused setting leaves the options as they
    // were. The range checks above make the narrowing casts lossless.
    options->sb_port = static_cast<std::uint16_t>(*port);
    options->sb_irq = static_cast<std::uint8_t>(*irq);
    options->sb_dma = static_cast<std::uint8_t>(*dma);
    return true;
}

// Built from the model table, so the error for a wrong --cpu lists what find_cpu_model can be
// asked for.
std::string cpu_model_names() {
    std::string names;
    for (const machine::CpuModel& m : machine::cpu_models()) {
        if (!names.empty()) names += ", ";
        names += m.name;
    }
    return names;
}

// "T1,T2,...": seconds of the show's clock, each a plain decimal from 0 to
// the show's longest.
bool parse_times(const std::string& text, std::vector<double>* times) {
    // Times are collected here first, so that a bad field leaves the caller's list untouched.
    std::vector<double> out;
    std::size_t begin = 0;
    for (;;) {
        std::size_t comma = text.find(',', begin);
        // An empty field is kept as a field and then refused for having no digit. In "5," the
        // second search begins at the end of the text, where substr still gives an empty string,
        // so a trailing comma is an error too.
        std::string field = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        auto value = parse_plain_decimal(field);
        if (!value || *value > kLongestShowSeconds) return false;
        out.push_back(*value);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    // The user may give the times in any order: "12.5,5" is stored as 5, 12.5. Duplicates are
    // kept.
    std::sort(out.begin(), out.end());
    *times = out;
    return true;
}

// Ignores the case of text only: the suffix must be passed in lower case, or it can never match.
bool ends_with(const std::string& text, const char* suffix) {
    std::string s = suffix;
    // Equal length fails as well, so a bare ".mkv" with no name before it is refused. An empty
    // name fails here too, which is why --record needs no test of its own for it.
    if (text.size() <= s.size()) return false;
    std::string tail = text.substr(text.size() - s.size());
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold in a non-ASCII name.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return tail == s;
}

}  // namespace

// Goes by the ending alone, in any case, and never looks at the file. Among the names --record
// accepts, false therefore means .mp4.
bool record_is_lossless(const std::string& path) { return ends_with(path, ".mkv"); }

// Reads left to right and stops at the first thing that settles the outcome: "--help --bogus"
// gives help, "--bogus --help" an error. On help, version and error *options is left unchanged;
// *error is set only for an error. Options outside the once-only group may be repeated, and the
// last value holds.
ParseResult parse_options(int argc, const char* const* argv, Options* options,
                          std::string* error) {
    Options result;
    // The outputs are named once each: a second name would silently lose
    // the first one's file.
    std::vector<std::string> given;
    // Takes the name without its value, so "--record=a.mkv" and "--record b.mkv" count as the same
    // option. It runs before the value is read, so a repeat is reported as such even when its
    // value is missing.
    auto once = [&](const std::string& name) {
        if (std::find(given.begin(), given.end(), name) != given.end()) {
            *error = name + " may be given once";
            return false;
        }
        given.push_back(name);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg;
        std::optional<std::string> inline_value;
        // Only long options are split, at the first "=": "--data=a=b" gives the name "--data" and
        // the value "a=b". "-h=1" stays whole and ends as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        // For options without a value: "--headless=1" is refused rather than having its value
        // dropped.
        auto flag = [&]() {
            if (inline_value) {
                *error = name + " takes no value";
                return false;
            }
            return true;
        };
        // Prefers the inline value, else takes the next argument as it stands, even one starting
        // with dashes, and moves i past it so that the loop does not read it as an option. An
        // inline value may be empty; the options that cannot use an empty one test for it
        // themselves.
        auto value = [&](std::string* out) {
            if (inline_value) {
                *out = *inline_value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (name == "--help" || name == "-h") {
            if (!flag()) return ParseResult::error;
            return ParseResult::help;
        } else if (name == "--version") {
            if (!flag()) return ParseResult::error;
            return ParseResult::version;
        } else if (name == "--data") {
            if (!value(&text)) return ParseResult::error;
            if (text.empty()) {
                *error = "--data needs a folder name";
                return ParseResult::error;
            }
            result.data_dir = text;
        } else if (name == "--headless") {
            if (!flag()) return ParseResult::error;
            result.headless = true;
        } else if (name == "--fullscreen") {
            if (!flag()) return ParseResult::error;
            result.fullscreen = true;
        } else if (name == "--speed") {
            if (!value(&text)) return ParseResult::error;
            auto speed = parse_speed(text);
            if (!speed) {
                *error = "--speed wants a decimal number from 0.01 to 1000; got '" + text + "'";
                return ParseResult::error;
            }
            result.speed = *speed;
            // Kept apart from the number, because giving the default still has an effect: with
            // --headless, "--speed 1" caps the machine at real time, while no --speed leaves it
            // uncapped.
            result.speed_given = true;
        } else if (name == "--setup") {
            if (!value(&text)) return ParseResult::error;
            // Set even when the keys are empty, so "--setup=" can be told from no --setup at all.
            result.has_setup_keys = true;
            result.setup_keys = text;
        } else if (name == "--scale") {
            if (!value(&text)) return ParseResult::error;
            if (text == "sharp") result.scale = ScaleMode::sharp;
            else if (text == "square") result.scale = ScaleMode::square;
            else if (text == "nearest") result.scale = ScaleMode::nearest;
            else {
                *error = "--scale wants sharp, square or nearest; got '" + text + "'";
                return ParseResult::error;
            }
        } else if (name == "--sb") {
            if (!value(&text)) return ParseResult::error;
            if (!parse_sound_card(text, &result, error)) return ParseResult::error;
        } else if (name == "--cpu") {
            if (!value(&text)) return ParseResult::error;
            // Only the name is kept; main.cpp looks the model up again when it builds the
            // machine's configuration.
            if (!machine::find_cpu_model(text)) {
                *error = "--cpu wants one of " + cpu_model_names() + "; got '" + text + "'";
                return ParseResult::error;
            }
            result.cpu = text;
        } else if (name == "--audio-capture") {
            if (!once(name) || !value(&text)) return ParseResult::error;
            if (text.empty()) {
                *error = "--audio-capture needs a file name";
                return ParseResult::error;
            }
            result.audio_capture = text;
        } else if (name == "--record") {
            if (!once(name) || !value(&text)) return ParseResult::error;
            if (!ends_with(text, ".mkv") && !ends_with(text, ".mp4")) {
                *error = "--record wants a file name ending in .mkv (lossless) or .mp4 (for sharing); got '" +
                         text + "'";
                return ParseResult::error;
            }
            result.record = text;
        } else if (name == "--screenshot-at") {
            if (!once(name) || !value(&text)) return ParseResult::error;
            // The limit goes through int in the message below because to_string of the double
            // would print 600.000000.
            if (!parse_times(text, &result.screenshot_at)) {
                *error = "--screenshot-at wants seconds of the show, plain decimals from 0 to " +
                         std::to_string(int(kLongestShowSeconds)) + " separated by commas, e.g. 5,12.5; got '" +
                         text + "'";
                return ParseResult::error;
            }
        } else if (name == "--capture-dir") {
            if (!once(name) || !value(&text)) return ParseResult::error;
            if (text.empty()) {
                *error = "--capture-dir needs a folder name";
                return ParseResult::error;
            }
            result.capture_dir = text;
            // Tells a folder the user named from the default one: settle_folders checks and
            // creates it up front only when it was named.
            result.capture_dir_given = true;
        } else {
            *error = "unknown option '" + arg + "' (see brimvale --help)";
            return ParseResult::error;
        }
    }
    *options = result;
    // Reached only when the whole line was read without an error, so the caller never sees half of
    // a command line.
    return ParseResult::run;
}

// The default processor and the model list come from the code, but the limits in the text, such as
// 0.01 to 1000 and 0 to 600, are typed by hand and must be changed together with the constants
// above.
std::string usage(const char* program) {
    std::string text = "Usage: ";
    text += program;
    text += " [options]\n"
            "\n"
            "Runs the Brimvale demo on a virtual PC: a window for the VGA and its\n"
            "text screen; the terminal is the text console too.\n"
            "\n"
            "Options:\n"
            "  -h, --help           show this text and exit\n"
            "  --version            show the version and exit\n"
            "  --data DIR           the folder with brimvale.bv1 and brimvale.bv (default: the\n"
            "                       current one, else the data/ folder of this build or install)\n"
            "  --headless           no window and no audio device; the machine runs as fast\n"
            "                       as this host computes it\n"
            "  --speed F            run the machine clock F times as fast, 0.01 to 1000 (default 1);\n"
            "                       with --headless: at most F times as fast as real time\n"
            "  --setup KEYS         pre-typed console keys, e.g. --setup 2513\n"
            "  --scale MODE         sharp (default), square or nearest\n"
            "  --fullscreen         start in fullscreen (Alt+Enter or F11 toggles)\n"
            "  --sb PORT,IRQ,DMA    sound card settings in hex (default 220,5,1)\n"
            "  --audio-capture FILE write what the sound card played to FILE (WAV)\n"
            "  --record FILE        record the show with its sound through ffmpeg:\n"
            "                       FILE.mkv lossless 320x200, FILE.mp4 1440x1080 to share\n"
            "  --screenshot-at T,.. screenshots at these seconds of the show, 0 to 600\n"
            "  --capture-dir DIR    folder for screenshots and recordings, made when missing\n"
            "                       (default: capture/ in the current folder)\n"
            "  --cpu MODEL          the processor the demo runs on (default ";
    text += kDefaultCpu;
    text += "):\n";
    for (const machine::CpuModel& m : machine::cpu_models()) {
        std::string name = m.name;
        // Pads the name to 13 columns so that the summaries line up: a name of 5 letters gets 8
        // spaces. A name of 13 or more gets one, which also keeps the unsigned subtraction from
        // wrapping.
        text += "    " + name + std::string(name.size() < 13 ? 13 - name.size() : 1, ' ') + m.summary + "\n";
    }
    text += "\n"
            "Esc ends the show. Ctrl+C or closing the window acts as Esc; a second\n"
            "one ends the program at once. Ctrl+F5 or PrintScreen in the window\n"
            "takes a screenshot: brimvale-NNNN.png (320x200, the VGA's palette)\n"
            "and brimvale-NNNN-shown.png (as shown, 4:3). Ctrl+F7 starts and stops\n"
            "a video recording (brimvale-NNNN.mkv), Ctrl+F6 a sound recording\n"
            "(brimvale-NNNN.wav), both in the capture folder.\n"
            "\n"
            "--audio-capture, --record, --screenshot-at and --capture-dir may each be\n"
            "given once. A file is written under a temporary name beside it and takes\n"
            "its own once complete; a data file, a folder, or a pipe nothing reads is\n"
            "refused before the show starts. An output that fails (a full disk, ffmpeg\n"
            "ending, a screenshot that cannot be written) is said at once and stopped:\n"
            "with --headless the show ends there, in a window it goes on; either way\n"
            "the program ends with status 1.\n";
    return text;
}

// Carries its own newline, since main writes it with fputs, which adds none.
std::string version_line(const char* name) { return std::string(name) + " " + BRIMVALE_VERSION + "\n"; }

}  // namespace host
