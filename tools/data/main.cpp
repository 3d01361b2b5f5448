// brimvale-data: generates the demo's data files and checks them.
//
//   brimvale-data build OUTDIR   writes "brimvale.bv" and "brimvale.bv1"
//   brimvale-data png OUTDIR     writes every picture and blend image as PNG
//   brimvale-data sums DIR       prints the two byte sums of the files in DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/data/picture_file.h"
#include "tools/data/pictures/pictures.h"
#include "tools/data/png_file.h"
#include "tools/data/review.h"

#include "tools/data/song/song.h"

namespace fs = std::filesystem;
using namespace brimvale;
using namespace brimvale::data;

namespace {

const char* const kUsage =
    "usage: brimvale-data build OUTDIR   write brimvale.bv and brimvale.bv1\n"
    "       brimvale-data png OUTDIR     write the pictures and blend images as PNG\n"
    "       brimvale-data sums DIR       print the byte sums of the data files in DIR\n";

// Doubles as the test for a known command: main refuses any name that yields null here. A new
// command needs an entry here and its own branch in main's dispatch, because names accepted here
// but not matched there fall through to sums.
const char* command_usage(const std::string& command) {
    if (command == "build")
        return "usage: brimvale-data build OUTDIR\n"
               "\n"
               "Generates the demo's data files, brimvale.bv (pictures) and brimvale.bv1\n"
               "(music), into OUTDIR, creating it if needed.\n";
    if (command == "png")
        return "usage: brimvale-data png OUTDIR\n"
               "\n"
               "Writes every picture and blend image as a PNG file into OUTDIR, for review.\n";
    if (command == "sums")
        return "usage: brimvale-data sums DIR\n"
               "\n"
               "Prints the two byte sums that the demo checks, of the data files in DIR.\n";
    return nullptr;
}

// Status 2 marks a mistake on the command line, as in refuse; the commands themselves return 1
// when their work fails.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int refuse(const std::string& what) {
    std::fprintf(stderr, "brimvale-data: %s (see brimvale-data --help)\n", what.c_str());
    return 2;
}

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

bool make_dir(const fs::path& dir) {
    std::error_code ec;
    // The return value is ignored because it is false for a directory that already exists, which
    // is fine here; failure shows in ec or in the is_directory test.
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        std::fprintf(stderr, "brimvale-data: cannot create directory %s\n", dir.string().c_str());
        return false;
    }
    return true;
}

int build(const fs::path& dir) {
    if (!make_dir(dir)) return 1;
    std::string error;
    std::vector<std::uint8_t> pictures = build_picture_file();
    // Checked before anything is written, so a picture file of the wrong size never replaces an
    // existing one. compute_sums asks for exactly this many bytes.
    if (pictures.size() != kPictureFileBytes) {
        std::fprintf(stderr, "brimvale-data: picture file has %zu bytes, not %zu\n", pictures.size(),
                     kPictureFileBytes);
        return 1;
    }
    if (!write_file(dir / kPictureFileName, pictures, error)) {
        std::fprintf(stderr, "brimvale-data: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", (dir / kPictureFileName).string().c_str(), pictures.size());
    std::vector<std::uint8_t> module = brimvale::song::build_brimvale_module();
    if (!write_file(dir / kMusicFileName, module, error)) {
        std::fprintf(stderr, "brimvale-data: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", (dir / kMusicFileName).string().c_str(), module.size());
    // This runs after the write, so a short music file stays on disk while the exit status is 1.
    // compute_sums would report the same file as too short.
    if (module.size() < kMusicCheckedBytes) {
        std::fprintf(stderr, "brimvale-data: warning: %s has %zu bytes, the start-up check reads %zu\n", kMusicFileName,
                     module.size(), kMusicCheckedBytes);
        return 1;
    }
    return 0;
}

int png(const fs::path& dir) {
    if (!make_dir(dir)) return 1;
    std::string error;
    std::vector<std::uint8_t> file = build_picture_file();
    for (int n = 1; n <= kPictureCount; ++n) {
        // Pictures are numbered from 1 but stored from 0: picture 3 starts at 2 *
        // kPictureRecordBytes. Each record holds 768 palette bytes first, then the pixels, hence
        // record + 768 below.
        const std::uint8_t* record = file.data() + (n - 1) * kPictureRecordBytes;
        std::array<std::uint8_t, 768> palette;
        std::memcpy(palette.data(), record, 768);
        char name[64];
        std::snprintf(name, sizeof name, "picture-%02d-%s.png", n, picture_name(n));
        if (!write_png(dir / name, record + 768, palette, error)) {
            std::fprintf(stderr, "brimvale-data: %s\n", error.c_str());
            return 1;
        }
    }
    for (int k = 1; k <= kBlendImagesInFile; ++k) {
        // Blend images follow as bare pixels of 64000 bytes each, so image 3 starts 128000 bytes
        // past kBlendImagesOffset. They carry no palette in the file; blend_palette supplies one
        // for the PNG.
        const std::uint8_t* image = file.data() + kBlendImagesOffset + (k - 1) * 64000;
        std::array<std::uint8_t, 768> palette = blend_palette(k);
        std::vector<std::uint8_t> mixed = blend_over_sample_plasma(image, k);
        char name[64], mixed_name[64];
        std::snprintf(name, sizeof name, "blend-%d-%s.png", k, blend_image_name(k));
        std::snprintf(mixed_name, sizeof mixed_name, "blend-%d-%s-on-plasma.png", k, blend_image_name(k));
        if (!write_png(dir / name, image, palette, error) ||
            !write_png(dir / mixed_name, mixed.data(), palette, error)) {
            std::fprintf(stderr, "brimvale-data: %s\n", error.c_str());
            return 1;
        }
    }
    // Each blend image counts twice, plain and mixed over the plasma.
    std::printf("wrote %d PNG files to %s\n", kPictureCount + 2 * kBlendImagesInFile, dir.string().c_str());
    return 0;
}

int sums(const fs::path& dir) {
    std::string error;
    std::optional<DataSums> s = compute_sums(dir, error);
    if (!s) {
        std::fprintf(stderr, "brimvale-data: %s\n", error.c_str());
        return 1;
    }
    std::printf("music sum: %u (0x%08X)\ntotal sum: %u (0x%08X)\n", s->music, s->music, s->total, s->total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && is_help(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // printf returns a negative number on failure, so the comparison yields exit status 0 for a
    // printed version and 1 for a failed write. With further arguments, --version falls through
    // and is refused as an unknown option.
    if (argc == 2 && std::string(argv[1]) == "--version") return std::printf("%s %s\n", "brimvale-data", BRIMVALE_VERSION) < 0;
    if (argc < 2) return usage();
    std::string command = argv[1];
    const char* help = command_usage(command);
    if (help == nullptr) {
        // An empty command is fine here: index 0 of an empty std::string reads the terminating
        // null, so it is reported as an unknown command.
        if (command[0] == '-') return refuse("unknown option '" + command + "'");
        return refuse("unknown command '" + command + "'");
    }
    // A full pass for help comes before the option check, so "build -x --help" prints the help for
    // build instead of refusing -x.
    for (int i = 2; i < argc; ++i) {
        if (is_help(argv[i])) {
            std::fputs(help, stdout);
            return 0;
        }
    }
    // Anything that looks like an option is one; "./-x" names a folder called -x.
    for (int i = 2; i < argc; ++i)
        if (argv[i][0] == '-') return refuse(command + ": unknown option '" + argv[i] + "'");
    if (argc != 3) return refuse(command + " wants one folder name");
    fs::path dir = argv[2];
    if (command == "build") return build(dir);
    if (command == "png") return png(dir);
    return sums(dir);
}
