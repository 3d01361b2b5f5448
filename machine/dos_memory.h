// Conventional memory below 640 KB handed out in paragraphs (16 bytes), as
// the extender's DPMI DOS-memory calls do.
#pragma once

#include <cstdint>

namespace machine {

// The program itself occupies what lies below this segment.
inline constexpr std::uint16_t kFirstFreeSegment = 0x2000;
inline constexpr std::uint16_t kEndSegment = 0xA000;  // 640 KB

bool dos_allocate(std::uint16_t paragraphs, std::uint16_t* segment, std::uint16_t* selector);
bool dos_free(std::uint16_t selector);
void dos_memory_reset();

}  // namespace machine
