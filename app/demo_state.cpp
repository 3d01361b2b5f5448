#include "app/demo_state.h"

#include <cstring>

namespace brimvale {

std::uint8_t static_frame[kFrameBytes];
DemoState demo = {static_frame, nullptr, 0, {}, {}, {}, {}, {}, {0, 0, 0, 0, 0}, {}, {}};

void reset_demo_state() {
    std::memset(static_frame, 0, sizeof static_frame);
    std::uint8_t* display = demo.display_memory;
    demo = DemoState{};
    demo.back_buffer = static_frame;
    demo.display_memory = display;
}

}  // namespace brimvale
