// brimvale-xm: for people who write music for this engine.
//   brimvale-xm info FILE
//   brimvale-xm render FILE OUT.wav [--rate 8000|16000|21000] [--seconds S]
//   brimvale-xm sync FILE [--plot OUT.svg] [--check]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "music/block_scheme.h"
#include "music/xm.h"
#include "platform/dsp_rate.h"
#include "platform/wav_header.h"
#include "tools/xm/sync_check.h"
#include "tools/xm/sync_plot.h"
#include "tools/xm/tool_files.h"
#include "tools/xm/xm_report.h"

namespace {

// The header of a WAV file of data_bytes samples; an odd data chunk is
// followed by a pad byte that only the RIFF size counts.
std::array<std::uint8_t, brimvale::kWavHeaderBytes> wav_file_header(std::uint32_t rate, std::uint32_t data_bytes) {
    // The RIFF size leaves out its own eight leading bytes, so it is the 44-byte header less 8,
    // plus the data and the pad byte. For 5 data bytes it is 36 + 5 + 1 = 42, while the data chunk
    // itself still says 5. Render writes the matching pad byte.
    return brimvale::card_wav_header(rate, data_bytes, 36 + data_bytes + (data_bytes & 1));
}

using namespace brimvale;
using namespace brimvale::xmtool;

// A song that never returns to position 0 is cut off after an hour.
constexpr double kRenderCapSeconds = 3600;

const char* const kUsage =
    "usage: brimvale-xm info FILE\n"
    "       brimvale-xm render FILE OUT.wav [--rate 8000|16000|21000] [--seconds S]\n"
    "       brimvale-xm sync FILE [--plot OUT.svg] [--check]\n";

const char* const kInfoUsage =
    "usage: brimvale-xm info FILE\n"
    "\n"
    "Summarises the module and warns about everything this engine ignores or\n"
    "plays differently from a full XM player.\n";
const char* const kRenderUsage =
    "usage: brimvale-xm render FILE OUT.wav [--rate 8000|16000|21000] [--seconds S]\n"
    "\n"
    "Writes the bytes the sound card plays, as a WAV file (OUT.wav '-' for\n"
    "standard output; to a pipe the song is mixed twice, to know its length\n"
    "first, unless --seconds gives it). Each option at most once.\n"
    "  --rate R     mixing rate (default 21000)\n"
    "  --seconds S  this much, a plain decimal above 0 and at most 3600;\n"
    "               without it the song once through\n";
const char* const kSyncUsage =
    "usage: brimvale-xm sync FILE [--plot OUT.svg] [--check]\n"
    "\n"
    "Lists the sync events of the song once through (times at 21000 Hz).\n"
    "  --plot OUT.svg  also draw the show's timeline: one lane per reaction\n"
    "                  of the running part, the parts' boundaries marked\n"
    "                  (at most once)\n"
    "  --check         instead of the list, check the timeline: effects cut\n"
    "                  short, waves or tilted pictures left on screen, spins\n"
    "                  that end askew, parts without events, an end over\n"
    "                  sounding music, events that do nothing; one line\n"
    "                  each, exit status 1 when there is any\n";

// Status 2 means the command line was wrong. Failures with the files themselves give 1, so a
// script can tell the two apart.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int refuse(const std::string& what) {
    std::fprintf(stderr, "brimvale-xm: %s (see brimvale-xm --help)\n", what.c_str());
    return 2;
}

bool is_help(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// Prints the reason itself, so callers only return 1. The mixing and sync functions used later
// take neither the path nor the report, so they depend on this having succeeded first.
bool load(const char* path, LoadReport& report) {
    std::string error;
    if (!load_module_file(path, report, error)) {
        std::fprintf(stderr, "brimvale-xm: %s: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

int cannot_write(const char* path, const std::string& why) {
    std::fprintf(stderr, "brimvale-xm: cannot write %s: %s\n", path, why.c_str());
    return 1;
}

// Plain decimals only ("12", "0.5", ".25"): strtod would also take
// hexadecimal ("0x10"), exponents and "inf".
bool parse_seconds(const char* text, double& seconds) {
    // Signs, spaces and a second point fail in the loop, and the digit flag refuses an empty text
    // or a lone ".". What is left is a form that strtod reads to the end, so no end pointer is
    // checked.
    bool digit = false, point = false;
    for (const char* c = text; *c != 0; ++c) {
        if (*c >= '0' && *c <= '9') digit = true;
        else if (*c == '.' && !point) point = true;
        else return false;
    }
    if (!digit) return false;
    seconds = std::strtod(text, nullptr);
    // Zero passes the character test but is refused here, which lets render use 0 to mean that no
    // length was given. "3600" is accepted, "3600.5" is not.
    return seconds > 0 && seconds <= kRenderCapSeconds;
}

int info(const char* path) {
    static LoadReport report;
    if (!load(path, report)) return 1;
    std::fputs(module_summary(report).c_str(), stdout);
    const std::vector<std::string> warnings = module_warnings(report);
    std::printf("warnings   %zu\n", warnings.size());
    for (const std::string& w : warnings) std::printf("warning: %s\n", w.c_str());
    return 0;
}

int sync(const char* path, const char* plot_path, bool check) {
    static LoadReport report;
    if (!load(path, report)) return 1;
    // 3600 * 21000 / 16 = 4725000, which fits in 32 bits. The limit bounds the walk through a song
    // that never comes back to its start.
    const std::uint32_t max_ticks = std::uint32_t(kRenderCapSeconds * 21000 / 16);
    const std::vector<SyncEvent> events = song_sync_events(21000, max_ticks);
    if (plot_path != nullptr) {
        // The drawing is titled with the bare file name: "songs/a.xm" gives "a.xm", and a path
        // without a slash is used whole.
        const char* base = std::strrchr(path, '/');
        const std::string svg = timeline_svg(sync_timeline(events), base ? base + 1 : path);
        OutputFile out;
        std::string error;
        // The listing has standard output: a plot named "-" is a file of that name.
        const std::string plot_file = std::strcmp(plot_path, "-") == 0 ? "./-" : plot_path;
        // The steps run left to right and stop at the first failure. The plot comes before the
        // listing and the check, so when it cannot be written the command ends with status 1 and
        // nothing on standard output.
        if (!out.open(plot_file.c_str(), path, error) || !out.write(svg.data(), svg.size()) || !out.close(error))
            return cannot_write(plot_path, error);
    }
    // The check's result becomes the exit status, 1 when it has findings. A plot asked for in the
    // same call has already been written by now.
    if (check) return print_timeline_check(events, stdout);
    std::printf("%8s %9s %8s %4s %7s %6s %9s  %s\n", "tick", "seconds", "position", "row", "channel",
                "effect", "parameter", "sets");
    // The column widths repeat those of the heading above, so change both together. The effect is
    // printed in hexadecimal without a prefix, the parameter as exactly two digits: 10 becomes
    // 0x0A.
    for (const SyncEvent& e : events)
        std::printf("%8u %9.3f %8u %4u %7d %6X %9s  %s\n", e.tick, e.seconds, e.song_position, e.row,
                    e.channel, e.effect,
                    (std::string("0x") + "0123456789ABCDEF"[e.parameter >> 4] + "0123456789ABCDEF"[e.parameter & 15]).c_str(),
                    sync_effect_text(e.effect, e.parameter).c_str());
    std::printf("%zu sync events (times at 21000 Hz)\n", events.size());
    return 0;
}

int render(int argc, char** argv) {
    // Main has already made sure that both names are present and do not look like options, so
    // parsing starts at index 4.
    const char* path = argv[2];
    const char* out_path = argv[3];
    std::uint32_t rate = 21000;
    double seconds = 0;
    bool rate_given = false, seconds_given = false;
    for (int i = 4; i < argc; ++i) {
        const bool is_rate = std::strcmp(argv[i], "--rate") == 0, is_seconds = std::strcmp(argv[i], "--seconds") == 0;
        // Repeats are refused before the value is read, so "--rate 8000 --rate 8000" fails too,
        // although both agree.
        if ((is_rate && rate_given) || (is_seconds && seconds_given))
            return refuse(std::string("render: ") + argv[i] + " given twice");
        rate_given = rate_given || is_rate;
        seconds_given = seconds_given || is_seconds;
        if (is_rate && i + 1 < argc) {
            const std::string value = argv[++i];
            // Only these three exact texts pass, so stoul below cannot throw, and spellings such
            // as "021000" are refused.
            if (value != "8000" && value != "16000" && value != "21000") {
                std::fprintf(stderr, "brimvale-xm: --rate takes 8000, 16000 or 21000\n");
                return 2;
            }
            rate = std::uint32_t(std::stoul(value));
        } else if (is_seconds && i + 1 < argc) {
            if (!parse_seconds(argv[++i], seconds)) {
                std::fprintf(stderr,
                             "brimvale-xm: --seconds takes a plain decimal number of seconds above 0 and at "
                             "most %g; got '%s'\n",
                             kRenderCapSeconds, argv[i]);
                return 2;
            }
        } else if (argv[i][0] == '-') {
            return refuse(std::string("render: unknown option '") + argv[i] + "'");
        } else {
            return refuse(std::string("render: unexpected argument '") + argv[i] + "'");
        }
    }
    static LoadReport report;
    if (!load(path, report)) return 1;
    // The card's playback rate can differ from the mixing rate. Lengths in bytes and the header
    // use the card's rate, while the mixing calls get the requested one.
    const std::uint32_t card_rate = card_playback_rate(rate);
    // One byte is one sample here, so seconds times rate is a byte count. A count of 0 stands for
    // the whole song.
    std::uint64_t wanted = seconds > 0 ? std::uint64_t(seconds * card_rate) : 0;
    // A very short request would round down to 0 and so turn into the whole song. At 21000 Hz,
    // 0.00001 s is 0.21 bytes, which is raised to 1.
    if (wanted == 0 && seconds > 0) wanted = 1;
    // At 21000 Hz the cap is 75600000 bytes, well inside the 32-bit size fields of the header.
    const std::uint64_t cap = std::uint64_t(kRenderCapSeconds * card_rate);
    OutputFile out;
    std::string error;
    // Opened only after the song has loaded, so a song that cannot be read leaves the output
    // untouched.
    if (!out.open(out_path, path, error)) return cannot_write(out_path, error);
    // A file gets a provisional header, rewritten with the sizes once they
    // are known; a pipe gets the sizes first, found beforehand.
    bool looped = false;
    // A pipe cannot be rewound to correct its header, so the song is mixed once just to count. The
    // real pass below has to get the same rate, wanted and cap, or the announced size would not
    // match the data.
    const std::uint64_t announced = out.seekable() ? 0 : render_length(rate, wanted, cap, &looped);
    bool ok = out.write(wav_file_header(card_rate, std::uint32_t(announced)).data(), 44);
    const std::uint64_t size = render_blocks(rate, wanted, cap, &looped,
                                             [&](const std::uint8_t* bytes, std::size_t count) {
                                                 // Once a write has failed, ok stays false and no
                                                 // later block is written, so the output never has a
                                                 // hole in the middle.
                                                 ok = ok && out.write(bytes, count);
                                                 return ok;
                                             });
    // The pad byte is not added to size: the data chunk states the unpadded count and only the
    // RIFF size includes it.
    if (ok && (size & 1)) ok = out.write("", 1);
    // Replaces the provisional header, which announced 0 bytes, now that size is known. This comes
    // after the pad byte because the new RIFF size counts it.
    if (ok && out.seekable()) ok = out.write_at(0, wav_file_header(card_rate, std::uint32_t(size)).data(), 44);
    // Close stands first in the condition so that it runs even after a failed write. A failure
    // that left no message is reported as "write failed".
    if (!out.close(error) || !ok) return cannot_write(out_path, error.empty() ? "write failed" : error);
    // Written to standard output, the WAV is followed by nothing else there.
    std::FILE* const report_to = out.is_standard_output() ? stderr : stdout;
    // The duration is worked out from the card's rate, the speed at which the file plays. The
    // cut-off note appears only when no length was asked for, and the exit status stays 0 in that
    // case.
    std::fprintf(report_to, "%s: %llu bytes, %.3f s at %u Hz (mixed at %u Hz)%s\n", out_path,
                static_cast<unsigned long long>(size), double(size) / card_rate, card_rate, rate,
                seconds == 0 && !looped ? ", cut off: the song did not return to position 0" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && is_help(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // printf gives a negative count when it fails, so the comparison yields status 1 on an output
    // error and 0 otherwise.
    if (argc == 2 && std::string(argv[1]) == "--version") return std::printf("%s %s\n", "brimvale-xm", BRIMVALE_VERSION) < 0;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // The help text doubles as the test for a known command: a null pointer means the name matched
    // none of the three.
    const char* help = command == "info" ? kInfoUsage : command == "render" ? kRenderUsage
                     : command == "sync" ? kSyncUsage : nullptr;
    if (help == nullptr) {
        if (argv[1][0] == '-') return refuse("unknown option '" + command + "'");
        return refuse("unknown command '" + command + "'");
    }
    // Help wins over every other argument and is looked for before any are checked, so "render
    // --help" works without file names.
    for (int i = 2; i < argc; ++i) {
        if (is_help(argv[i])) {
            std::fputs(help, stdout);
            return 0;
        }
    }
    if (command == "render") {
        if (argc < 4) return refuse("render wants FILE and OUT.wav");
        // Render takes its two names in fixed places, ahead of any option. A lone "-" passes as
        // the output but not as the input.
        for (int i = 2; i < 4; ++i)
            if (argv[i][0] == '-' && !(i == 3 && argv[i][1] == 0))  // OUT.wav "-": standard output
                return refuse("render: unknown option '" + std::string(argv[i]) + "'");
        return render(argc, argv);
    }
    // Unlike render, info and sync accept the file name before, between or after the options.
    const char* file = nullptr;
    const char* plot = nullptr;
    bool check = false;
    for (int i = 2; i < argc; ++i) {
        // The next argument is taken as the plot's name without a look at its first character, so
        // "--plot -" is accepted. For info, both sync options fall through to the unknown-option
        // message.
        if (command == "sync" && std::strcmp(argv[i], "--plot") == 0) {
            if (i + 1 >= argc) return refuse("sync: --plot needs a file name");
            if (plot != nullptr) return refuse("sync: --plot given twice");
            plot = argv[++i];
        } else if (command == "sync" && std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (argv[i][0] == '-') {
            return refuse(command + ": unknown option '" + argv[i] + "'");
        } else if (file == nullptr) {
            file = argv[i];
        } else {
            return refuse(command + ": unexpected argument '" + argv[i] + "'");
        }
    }
    if (file == nullptr) return refuse(command + " wants a FILE");
    return command == "info" ? info(file) : sync(file, plot, check);
}
