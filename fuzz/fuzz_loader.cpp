// Decodes arbitrary bytes as a module, with the tool's load report, and
// checks that what the loader kept stays inside the module's limits, and
// that the same bytes read from a file (one in memory, so nothing is left
// on disk) give the same module.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/require.h"
#include "music/xm.h"

namespace {

// FNV-1a over everything the player reads of the loaded module.
std::uint64_t digest() {
    using namespace brimvale;
    std::uint64_t h = 14695981039346656037ull;
    auto add = [&](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const std::uint8_t*>(p)[i]) * 1099511628211ull;
    };
    const XmModule& m = xm_module;
    add(&m.song_length, sizeof m.song_length);
    add(&m.channel_count, sizeof m.channel_count);
    add(&m.pattern_count, sizeof m.pattern_count);
    add(&m.instrument_count, sizeof m.instrument_count);
    add(m.order_table, sizeof m.order_table);
    for (int p = 0; p < m.pattern_count; ++p) {
        add(&m.patterns[p].rows, sizeof m.patterns[p].rows);
        if (m.patterns[p].cells != nullptr)
            add(m.patterns[p].cells, std::size_t(m.patterns[p].rows) * m.channel_count * sizeof(XmCell));
    }
    for (int n = 1; n <= m.instrument_count; ++n) {
        const XmInstrument* in = m.instruments[n];
        if (in == nullptr) continue;
        add(in->volume_points, sizeof in->volume_points);
        for (int k = 0; k < in->sample_count; ++k) {
            const XmSample* sample = in->samples[k];
            if (sample == nullptr) continue;
            add(&sample->length, sizeof sample->length);
            add(&sample->loop_start, sizeof sample->loop_start);
            add(&sample->loop_length, sizeof sample->loop_length);
            if (sample->data != nullptr) add(sample->data, sample->length);
        }
    }
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimvale;
    static LoadReport report;
    const int result = load_module_from_memory(data, size, &report);
    require(result == kLoadOk || result == kLoadOutOfMemory);
    const XmModule& m = xm_module;
    require(m.channel_count <= kMaxChannels);
    require(m.pattern_count <= kMaxPatterns);
    require(m.instrument_count <= kMaxInstruments);
    require(xm_module.instruments[0] == nullptr);
    for (int p = 0; p < m.pattern_count; ++p) require(m.patterns[p].rows <= kMaxRows);
    for (int i = 1; i <= m.instrument_count; ++i) {
        const XmInstrument* in = m.instruments[i];
        if (in == nullptr) continue;
        require(in->sample_count <= kMaxSamplesKept);
        require(in->volume_point_count <= kEnvelopePoints);
        for (int s = 0; s < in->sample_count; ++s) {
            const XmSample* sample = in->samples[s];
            if (sample == nullptr) continue;
            require((sample->length == 0) == (sample->data == nullptr));
            // The guard bytes after the data are readable: ASan sees it.
            if (sample->data != nullptr) {
                volatile std::uint8_t last = sample->data[sample->length + kSampleGuardBytes - 1];
                (void)last;
            }
        }
    }
    if (result == kLoadOk) {
        const std::uint64_t from_memory = digest();
        const int fd = memfd_create("brimvale-fuzz-module", MFD_CLOEXEC);
        require(fd >= 0);
        for (std::size_t at = 0; at < size;) {
            const ssize_t n = write(fd, data + at, size - at);
            require(n > 0);
            at += std::size_t(n);
        }
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        require(load_module(path.c_str()) == kLoadOk);
        require(digest() == from_memory);
        close(fd);
    }
    release_module();
    return 0;
}
