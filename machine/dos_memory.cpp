#include "machine/dos_memory.h"

namespace machine {

namespace {

struct Block {
    std::uint16_t segment;
    std::uint16_t paragraphs;
    std::uint16_t selector;  // 0 when the slot is free
};
constexpr int kMaxBlocks = 32;
Block blocks[kMaxBlocks];
std::uint16_t next_selector = 0x0200;

}  // namespace

void dos_memory_reset() {
    for (auto& b : blocks) b = {};
    next_selector = 0x0200;
}

// First fit over the gaps between the blocks in use.
bool dos_allocate(std::uint16_t paragraphs, std::uint16_t* segment, std::uint16_t* selector) {
    if (paragraphs == 0) return false;
    std::uint32_t candidate = kFirstFreeSegment;
    for (;;) {
        bool moved = false;
        for (const Block& b : blocks) {
            if (!b.selector) continue;
            std::uint32_t end = std::uint32_t(b.segment) + b.paragraphs;
            if (candidate < end && candidate + paragraphs > b.segment) {
                candidate = end;
                moved = true;
            }
        }
        if (!moved) break;
    }
    if (candidate + paragraphs > kEndSegment) return false;
    for (Block& b : blocks) {
        if (b.selector) continue;
        b = {std::uint16_t(candidate), paragraphs, next_selector};
        next_selector = std::uint16_t(next_selector + 8);
        *segment = b.segment;
        *selector = b.selector;
        return true;
    }
    return false;
}

bool dos_free(std::uint16_t selector) {
    for (Block& b : blocks)
        if (selector && b.selector == selector) {
            b = {};
            return true;
        }
    return false;
}

}  // namespace machine
