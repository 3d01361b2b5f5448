// brimvale-xm: for people who write music for this engine.
//   brimvale-xm info FILE
//   brimvale-xm render FILE OUT.wav [--rate 8000|16000|21000] [--seconds S]
//   brimvale-xm sync FILE [--plot OUT.svg]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "music/block_scheme.h"
#include "music/xm.h"
#include "platform/dsp_rate.h"
#include "tools/xm/sync_plot.h"
#include "tools/xm/xm_report.h"

namespace {

using namespace brimvale;
using namespace brimvale::xmtool;

// A song that never returns to position 0 is cut off after an hour.
constexpr double kRenderCapSeconds = 3600;

const char* const kUsage =
    "usage: brimvale-xm info FILE\n"
    "       brimvale-xm render FILE OUT.wav [--rate 8000|16000|21000] [--seconds S]\n"
    "       brimvale-xm sync FILE [--plot OUT.svg]\n";

const char* const kInfoUsage =
    "usage: brimvale-xm info FILE\n"
    "\n"
    "Summarises the module and warns about everything this engine ignores or\n"
    "plays differently from a full XM player.\n";
const char* const kRenderUsage =
    "usage: brimvale-xm render FILE OUT.wav [--rate 8000|16000|21000] [--seconds S]\n"
    "\n"
    "Writes the bytes the sound card plays, as a WAV file.\n"
    "  --rate R     mixing rate (default 21000)\n"
    "  --seconds S  this much; without it the song once through\n";
const char* const kSyncUsage =
    "usage: brimvale-xm sync FILE [--plot OUT.svg]\n"
    "\n"
    "Lists the sync events of the song once through (times at 21000 Hz).\n"
    "  --plot OUT.svg  also draw the show's timeline: one lane per reaction\n"
    "                  of the running part, the parts' boundaries marked\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int refuse(const std::string& what) {
    std::fprintf(stderr, "brimvale-xm: %s (see brimvale-xm --help)\n", what.c_str());
    return 2;
}

bool is_help(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

bool read_file(const char* path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool load(const char* path, LoadReport& report) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes)) {
        std::fprintf(stderr, "brimvale-xm: cannot read %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::string error;
    if (!load_for_tool(bytes, report, error)) {
        std::fprintf(stderr, "brimvale-xm: %s: %s\n", path, error.c_str());
        return false;
    }
    return true;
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

int sync(const char* path, const char* plot_path) {
    static LoadReport report;
    if (!load(path, report)) return 1;
    const std::uint32_t max_ticks = std::uint32_t(kRenderCapSeconds * 21000 / 16);
    const std::vector<SyncEvent> events = song_sync_events(21000, max_ticks);
    if (plot_path != nullptr) {
        const char* base = std::strrchr(path, '/');
        const std::string svg = timeline_svg(sync_timeline(events), base ? base + 1 : path);
        std::FILE* out = std::fopen(plot_path, "wb");
        if (out == nullptr || std::fwrite(svg.data(), 1, svg.size(), out) != svg.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "brimvale-xm: cannot write %s: %s\n", plot_path, std::strerror(errno));
            return 1;
        }
    }
    std::printf("%8s %9s %8s %4s %7s %6s %9s  %s\n", "tick", "seconds", "position", "row", "channel",
                "effect", "parameter", "sets");
    for (const SyncEvent& e : events)
        std::printf("%8u %9.3f %8u %4u %7d %6X %9s  %s\n", e.tick, e.seconds, e.song_position, e.row,
                    e.channel, e.effect,
                    (std::string("0x") + "0123456789ABCDEF"[e.parameter >> 4] + "0123456789ABCDEF"[e.parameter & 15]).c_str(),
                    sync_effect_text(e.effect, e.parameter).c_str());
    std::printf("%zu sync events (times at 21000 Hz)\n", events.size());
    return 0;
}

int render(int argc, char** argv) {
    const char* path = argv[2];
    const char* out_path = argv[3];
    std::uint32_t rate = 21000;
    double seconds = 0;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value != "8000" && value != "16000" && value != "21000") {
                std::fprintf(stderr, "brimvale-xm: --rate takes 8000, 16000 or 21000\n");
                return 2;
            }
            rate = std::uint32_t(std::stoul(value));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || !(seconds > 0) || seconds > kRenderCapSeconds) {
                std::fprintf(stderr, "brimvale-xm: --seconds takes a number of seconds above 0 and at most %g\n",
                             kRenderCapSeconds);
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
    const std::uint32_t card_rate = card_playback_rate(rate);
    const std::uint64_t wanted = seconds > 0 ? std::uint64_t(seconds * card_rate) : 0;
    std::FILE* out = std::fopen(out_path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "brimvale-xm: cannot write %s: %s\n", out_path, std::strerror(errno));
        return 1;
    }
    // The stream goes out transfer by transfer behind a provisional header
    // that is rewritten with the sizes once they are known.
    bool ok = std::fwrite(wav_header(card_rate, 0).data(), 1, 44, out) == 44;
    bool looped = false;
    const std::uint64_t size = render_blocks(
        rate, wanted == 0 && seconds > 0 ? 1 : wanted, std::uint64_t(kRenderCapSeconds * card_rate), &looped,
        [&](const std::uint8_t* bytes, std::size_t count) {
            ok = ok && std::fwrite(bytes, 1, count, out) == count;
            return ok;
        });
    if (ok && (size & 1)) ok = std::fputc(0, out) != EOF;
    ok = ok && std::fseek(out, 0, SEEK_SET) == 0 &&
         std::fwrite(wav_header(card_rate, std::uint32_t(size)).data(), 1, 44, out) == 44;
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "brimvale-xm: cannot write %s: %s\n", out_path, std::strerror(errno));
        return 1;
    }
    std::printf("%s: %llu bytes, %.3f s at %u Hz (mixed at %u Hz)%s\n", out_path,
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
    if (argc == 2 && std::string(argv[1]) == "--version") return std::printf("%s %s\n", "brimvale-xm", BRIMVALE_VERSION) < 0;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    const char* help = command == "info" ? kInfoUsage : command == "render" ? kRenderUsage
                     : command == "sync" ? kSyncUsage : nullptr;
    if (help == nullptr) {
        if (argv[1][0] == '-') return refuse("unknown option '" + command + "'");
        return refuse("unknown command '" + command + "'");
    }
    for (int i = 2; i < argc; ++i) {
        if (is_help(argv[i])) {
            std::fputs(help, stdout);
            return 0;
        }
    }
    if (command == "render") {
        if (argc < 4) return refuse("render wants FILE and OUT.wav");
        for (int i = 2; i < 4; ++i)
            if (argv[i][0] == '-') return refuse("render: unknown option '" + std::string(argv[i]) + "'");
        return render(argc, argv);
    }
    const char* file = nullptr;
    const char* plot = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (command == "sync" && std::strcmp(argv[i], "--plot") == 0) {
            if (i + 1 >= argc) return refuse("sync: --plot needs a file name");
            plot = argv[++i];
        } else if (argv[i][0] == '-') {
            return refuse(command + ": unknown option '" + argv[i] + "'");
        } else if (file == nullptr) {
            file = argv[i];
        } else {
            return refuse(command + ": unexpected argument '" + argv[i] + "'");
        }
    }
    if (file == nullptr) return refuse(command + " wants a FILE");
    return command == "info" ? info(file) : sync(file, plot);
}
