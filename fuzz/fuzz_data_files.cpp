// The start-up data check and the picture bank over data files made from
// the input: the first two bytes say how the rest is shared between the
// music file and the picture file (or that one of them is absent). Runs in
// a directory of its own, made for each input.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz/require.h"
#include "app/data_files.h"
#include "platform/demo_state.h"

namespace {

void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    require(f != nullptr);
    if (size > 0) require(std::fwrite(data, 1, size, f) == size);
    require(std::fclose(f) == 0);
}

// The files go to a directory made for each input and removed after it, so
// that no end of the fuzzing process leaves one behind: a crash, a timeout
// or an interrupt removes the current one before libFuzzer's own handler
// ends the process. The caller's working directory (where libFuzzer keeps
// a relative corpus) is back after each input.
// In $TMPDIR, /tmp without it.
char g_directory[4096];
volatile sig_atomic_t g_directory_made = 0;
constexpr int kEndingSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGINT, SIGTERM, SIGXFSZ};
struct sigaction g_previous[NSIG];

// Async-signal-safe.
void remove_directory() {
    if (!g_directory_made) return;
    g_directory_made = 0;
    for (const char* name : {"brimvale.bv1", "brimvale.bv"}) {
        char path[sizeof g_directory + 16];
        std::size_t n = 0;
        for (const char* p = g_directory; *p; ++p) path[n++] = *p;
        path[n++] = '/';
        for (const char* p = name; *p; ++p) path[n++] = *p;
        path[n] = '\0';
        unlink(path);
    }
    rmdir(g_directory);
}

void on_ending_signal(int sig, siginfo_t* info, void* context) {
    remove_directory();
    const struct sigaction& previous = g_previous[sig];
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL) {
        previous.sa_handler(sig);
    } else {
        sigaction(sig, &previous, nullptr);
        raise(sig);
    }
}

// Installed at the first input, after libFuzzer's own handlers, which it
// then calls.
void chain_signal_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_ending_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : kEndingSignals) sigaction(sig, &sa, &g_previous[sig]);
    std::atexit(remove_directory);
}

class OwnDirectory {
public:
    OwnDirectory() {
        chain_signal_handlers();
        const char* tmp = std::getenv("TMPDIR");
        const int n = std::snprintf(g_directory, sizeof g_directory, "%s/brimvale-fuzz-data-XXXXXX",
                                    tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
        require(n > 0 && std::size_t(n) < sizeof g_directory);
        require(mkdtemp(g_directory) != nullptr);
        g_directory_made = 1;
        caller_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        require(caller_ >= 0 && chdir(g_directory) == 0);
    }
    ~OwnDirectory() {
        require(fchdir(caller_) == 0);
        close(caller_);
        remove_directory();
    }

private:
    int caller_;
};

void free_picture_bank() {
    using namespace brimvale;
    for (auto& p : demo.picture_palettes) delete[] p, p = nullptr;
    for (auto& p : demo.picture_images) delete[] p, p = nullptr;
    for (auto& p : demo.blend_images) delete[] p, p = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimvale;
    if (size < 2) return 0;
    OwnDirectory own_directory;
    const std::size_t split = std::size_t(data[0]) * 256 + data[1];
    const std::uint8_t* rest = data + 2;
    const std::size_t rest_size = size - 2;
    const std::size_t music_size = split < rest_size ? split : rest_size;
    if (split != 0xFFFF) write_file("brimvale.bv1", rest, music_size);
    if (split != 0xFFFE) write_file("brimvale.bv", rest + music_size, rest_size - music_size);

    // Files this small never pass the check.
    require(!check_data_files());
    reset_demo_state();
    const bool loaded = load_picture_bank();
    require(loaded == (split != 0xFFFE));
    if (loaded) {
        // What the file held is in the first picture; the rest reads as zero.
        const std::size_t picture_bytes = rest_size - music_size;
        for (std::size_t i = 0; i < picture_bytes && i < std::size_t(kPaletteBytes); ++i)
            require(demo.picture_palettes[1][i] == rest[music_size + i]);
        for (std::size_t i = picture_bytes; i < std::size_t(kPaletteBytes); ++i)
            require(demo.picture_palettes[1][i] == 0);
        for (int i = 0; i < kFrameBytes; i += 997) require(demo.blend_images[0][i] == 0);
    }
    free_picture_bank();
    return 0;
}
