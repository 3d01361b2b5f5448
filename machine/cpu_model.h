// The processor speed model: how fast the demo's main flow runs on the
// virtual PC, in machine time. Interrupt handlers are not slowed; they run
// as soon as their line is raised.
//
// Speeds are counted in reference units. One unit is the work of one pixel
// of the kind the parts do per frame: a plasma pixel (two sine table
// reads, two small multiplications, the pseudo-random step on most
// pixels, a byte store), a mixed byte stored to display memory, one byte
// dissolved in place, and one byte of a frame copy to display memory. A
// model says how many units the processor of the time runs per second; a
// calibration says how many host nanoseconds one unit takes here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace machine {

struct CpuModel {
    const char* name;         // as --cpu takes it
    const char* summary;      // one line for the help text
    double units_per_second;  // reference units per machine second; 0 runs flat out
};

// The models in the order the help text lists them; "native" is the last.
std::span<const CpuModel> cpu_models();
const CpuModel* find_cpu_model(std::string_view name);

// Machine nanoseconds that one reference unit takes on a processor with
// these figures (clocks per instruction kind, ns per display byte).
struct CpuFigures {
    double mhz;
    double table_read;      // copy the phase, shift it to an index, MOVSX the 16-bit entry
    double multiply_small;  // IMUL r32,r32 by a factor below 128
    double multiply_wide;   // IMUL by the generator's 31-bit constant
    double alu;             // MOV/ADD/INC/CMP/shift between registers, a branch not taken
    double branch;          // a taken conditional jump (loop ends)
    double load;            // MOV reg,[mem] from the cache
    double store;           // MOV [mem],reg to main memory
    double call;            // CALL and RET of the generator with its pushes and pops
    double display_store_ns;  // one byte store to display memory over the card's bus
    double display_copy_ns;   // one byte of a REP MOVSD copy to display memory
};
double unit_ns(const CpuFigures& figures);

// Runs one frame of reference work (kUnitsPerFrame units) on the host.
inline constexpr int kUnitsPerFrame = 64000;
void run_reference_frame();
// The frame's plasma: part one's loop over a sine table of at least 181
// entries (128 sin of whole degrees), the four phases (read afresh as the
// part reads its own) and the part's generator; 64000 bytes into out.
void reference_plasma(const std::int16_t* sine, const volatile std::int32_t* phase, std::uint32_t& random_state,
                      std::uint8_t* out);

// The rest before each timed frame: about a hold of the main flow in host
// time at the models' rates.
inline constexpr std::int64_t kHoldRestNs = 10'000'000;

// Host nanoseconds per reference unit: the median of `runs` frames of
// reference work, each after a rest of rest_ns (as the main flow runs
// after a hold) and timed by cpu_now (the calling thread's CPU time in
// ns), so that a host busy with other work is measured as the demo will
// find it. 0 when the clock never advanced.
double calibrate_host(const std::function<std::int64_t()>& cpu_now, int runs = 9,
                      std::int64_t rest_ns = kHoldRestNs);

// The calling thread's CPU time in ns.
std::int64_t thread_cpu_ns();

// Keeps the main flow's machine time. The main flow reports how long it
// ran on the host; the pacer turns that into the machine time the
// modelled processor needed and says when the main flow must wait for
// the machine to catch up. Pure arithmetic on the times it is given, so a
// test can drive it with fake clocks.
class Pacer {
public:
    // A debt below this is carried, not slept off.
    static constexpr std::int64_t kMinHoldNs = 100'000;
    // How far ahead the main flow may run between two hold points.
    static constexpr std::int64_t kSliceNs = 10'000'000;
    // Machine time the main flow may make up after running slower than
    // the model (host busy); beyond it, lost time is forgotten.
    static constexpr std::int64_t kCatchUpNs = 20'000'000;
    // Host bounds for a slice. Each hold point costs a few microseconds of
    // the host's time, and after a hold the main flow finds its data gone
    // from the caches: a slice is long enough that neither counts much.
    static constexpr std::int64_t kMinSliceHostNs = 100'000;
    static constexpr std::int64_t kMaxSliceHostNs = 10'000'000;

    // ratio: machine ns the modelled processor needs for the work the
    // host does in one ns; 0 runs flat out. min_hold: the smallest hold
    // worth a sleep, at least kMinHoldNs.
    void start(double ratio, std::int64_t now, std::int64_t min_hold = kMinHoldNs);
    bool active() const { return ratio_ > 0; }
    double ratio() const { return ratio_; }
    std::int64_t min_hold() const { return min_hold_; }

    // The main flow ran host_ns on the host.
    void ran(std::int64_t host_ns);
    // At a hold point at machine time now: the machine time until which
    // the main flow must wait, or -1 when it may go on.
    std::int64_t due(std::int64_t now);
    // The main flow waited in the machine (a retrace, a key) until now:
    // that time passed for the modelled processor too.
    void waited(std::int64_t now);
    // Host ns the main flow may run before the next hold point is due.
    std::int64_t slice_host_ns(std::int64_t now) const;
    // Machine time the main flow's work has reached.
    std::int64_t position() const { return position_; }

private:
    double ratio_ = 0;
    std::int64_t min_hold_ = kMinHoldNs;
    std::int64_t position_ = 0;
    double carry_ = 0;  // fraction of a machine ns not yet added
};

}  // namespace machine
