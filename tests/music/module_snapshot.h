// Everything the player reads of the loaded module, as bytes: two loads
// that give equal snapshots gave the same module.
#pragma once

#include <cstddef>
#include <string>

#include "music/xm.h"

namespace brimvale {

inline std::string module_snapshot() {
    std::string s;
    auto add = [&](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); };
    const XmModule& m = xm_module;
    add(&m.song_length, sizeof m.song_length);
    add(&m.channel_count, sizeof m.channel_count);
    add(&m.pattern_count, sizeof m.pattern_count);
    add(&m.instrument_count, sizeof m.instrument_count);
    add(&m.speed, sizeof m.speed);
    add(&m.bpm, sizeof m.bpm);
    add(m.order_table, sizeof m.order_table);
    for (int p = 0; p < m.pattern_count; ++p) {
        add(&m.patterns[p].rows, sizeof m.patterns[p].rows);
        if (m.patterns[p].cells != nullptr)
            add(m.patterns[p].cells, std::size_t(m.patterns[p].rows) * m.channel_count * sizeof(XmCell));
    }
    for (int n = 1; n <= m.instrument_count; ++n) {
        const XmInstrument* in = m.instruments[n];
        if (in == nullptr) {
            s += "-";
            continue;
        }
        add(in->volume_points, sizeof in->volume_points);
        add(&in->fadeout, sizeof in->fadeout);
        add(&in->sample_count, sizeof in->sample_count);
        for (int k = 0; k < in->sample_count; ++k) {
            const XmSample* sample = in->samples[k];
            if (sample == nullptr) {
                s += "-";
                continue;
            }
            add(&sample->length, sizeof sample->length);
            add(&sample->loop_start, sizeof sample->loop_start);
            add(&sample->loop_length, sizeof sample->loop_length);
            add(&sample->type, sizeof sample->type);
            if (sample->data != nullptr) add(sample->data, sample->length);
        }
    }
    return s;
}

}  // namespace brimvale
