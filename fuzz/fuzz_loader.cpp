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
#include "tests/music/module_snapshot.h"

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
        const std::string from_memory = module_snapshot();
        const int fd = memfd_create("brimvale-fuzz-module", MFD_CLOEXEC);
        require(fd >= 0);
        for (std::size_t at = 0; at < size;) {
            const ssize_t n = write(fd, data + at, size - at);
            require(n > 0);
            at += std::size_t(n);
        }
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        require(load_module(path.c_str()) == kLoadOk);
        require(module_snapshot() == from_memory);
        close(fd);
    }
    release_module();
    return 0;
}
