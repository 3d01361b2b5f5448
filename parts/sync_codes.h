// What the music can ask of the parts, and how fast they answer: the
// sync_flags bits, pictures and scene commands each part reacts to, the
// timer rates the parts run at and the lengths of their effects in ticks.
// The parts, the song and the tools that check the song take them from
// here. The sync cells themselves (instrument, effect codes, the picture
// value that ends a part) are the music's and stay in platform/demo_state.h.
#pragma once

#include <cstdint>

#include "platform/demo_state.h"
#include "platform/interrupts.h"  // kTimerClockHz: a part at rate r programs kTimerClockHz / r

namespace brimvale {

// Part one.
inline constexpr std::uint8_t kSyncNextImage = 0x01;   // bit 0: next blend image
inline constexpr std::uint8_t kSyncEndPartOne = 0x02;  // bit 1: part one ends
inline constexpr std::uint16_t kPartOneDivisor = 0xD216;     // about 22.19 ticks per second
inline constexpr std::uint16_t kPartOneEndDivisor = 0xFFFE;  // left for part two's start
inline constexpr std::int32_t kDissolveDelayTicks = 20;      // an image dissolves from the tick after
inline constexpr std::int32_t kOverlayImage = 4;             // laid over the plasma, never dissolves

// Part two.
inline constexpr std::uint8_t kSyncFaster = 0x01;      // bit 0: one tick per second more
inline constexpr std::uint8_t kSyncGreyFlash = 0x02;   // bit 1
inline constexpr std::uint8_t kSyncRedFlash = 0x04;    // bit 2
inline constexpr std::uint8_t kSyncNextPath = 0x08;    // bit 3: the next of the path shapes
inline constexpr std::uint8_t kSyncPathXStep = 0x10;   // bit 4: the path moves on faster sideways
inline constexpr std::uint8_t kSyncPathYStep = 0x20;   // bit 5: and up and down
inline constexpr std::uint8_t kSyncWhiteFlash = 0x40;  // bit 6; bit 7 is left alone
inline constexpr std::uint8_t kPartTwoFlags = 0x7F;    // the bits part two looks at
inline constexpr std::int32_t kPartTwoStartRate = 30;  // ticks per second; each kSyncFaster adds one
inline constexpr std::int32_t kTunnelFromTick = 30;    // the tunnel is drawn from this tick
inline constexpr std::int32_t kIntroLastTick = 93;     // later ticks hand over to part_two_tick
inline constexpr std::int32_t kRampFlashTicks = 4;     // ticks a ramp flash lasts after it is seen
inline constexpr std::int32_t kWhiteFlashTicks = 2;

// Part three.
inline constexpr std::uint8_t kSyncFlash = 0x01;  // flash the screen white
inline constexpr std::uint8_t kSceneWaveLeft = 1;
inline constexpr std::uint8_t kSceneWaveRight = 2;
inline constexpr std::uint8_t kSceneZoom = 3;
inline constexpr std::uint8_t kSceneSpinUp = 4;
inline constexpr std::uint8_t kSceneSpinDown = 5;
inline constexpr std::uint8_t kSceneSlowSpinUp = 6;
inline constexpr std::uint8_t kSceneSlowSpinDown = 7;
inline constexpr std::uint16_t kPartThreeDivisor = 0x5D37;  // about 50.0 ticks per second; part four keeps it
inline constexpr std::int32_t kWaveAmplitudeLimit = 30;     // a wave ends after the pass past this
inline constexpr std::int32_t kShowFlashTicks = 4;          // the flash ends on the tick after the 4th
inline constexpr std::int32_t kZoomStart = 256;
inline constexpr std::int32_t kZoomStep = 20;
inline constexpr std::int32_t kSpinStep = 10;  // degrees a tick, fast spins
inline constexpr std::int32_t kSlowSpinStep = 8;
inline constexpr std::int32_t kSlowSpinCountStep = 10;   // a slow spin counts its length in zoom_factor
inline constexpr std::int32_t kSlowSpinCountLimit = 1024;  // and ends once the count passes this

// Part four: all palette components fall from 63 to 0, one step a tick.
inline constexpr std::int32_t kFadeoutTicks = 63;

}  // namespace brimvale
