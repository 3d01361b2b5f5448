// Host audio: where the virtual sound card's bytes are heard.
//
// The machine's event thread calls the sink with the bytes the card plays, at
// the card's true rate (8000, about 16129 or about 21277 Hz). The device
// sink resamples them to the device's rate with libsoxr and hands them to
// the SDL audio callback through a lock-free ring; the null sink drops
// them (the card keeps its own time from the machine clock either way).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine/machine.h"

namespace host {

struct AudioOptions {
    bool headless = false;      // null sink, no device
    std::string capture_path;   // --audio-capture FILE.wav, empty for none
};

// Opens the host's audio device, or a null sink when headless or when no
// device can be opened (then *message says so plainly). With a capture
// path the sink also writes every byte the card played to that WAV file
// (8-bit unsigned mono at the card's rate), made as host/output_file.h
// makes every output: a regular file under a temporary name, which takes
// its own, complete, when the sink is destroyed or the process ends on a
// signal (a run that played nothing leaves none); a pipe or a device in
// place. Returns null when the capture cannot be written there (a data
// file, a folder, a pipe nothing reads...); *message then says why. A
// write that fails later is reported (report_output_failure) and stops
// the capture.
//
// Call after machine::power_on (SDL's audio thread must start with the
// IRQ signal blocked). Destroy the sink after machine::power_off, once
// the machine's event thread has stopped.
std::unique_ptr<machine::AudioSink> open_audio(const AudioOptions& options, std::string* message);


// What the device sink saw so far; all zero for the null sink.
struct AudioStats {
    int device_rate = 0;            // Hz, as the device was opened
    int device_buffer = 0;          // samples per callback
    std::uint64_t callbacks = 0;
    std::uint64_t underruns = 0;    // callbacks that ran dry while the card was playing
    std::uint64_t dropped = 0;      // device-rate samples dropped: ring too full
    double max_latency_ms = 0;      // card output to speaker, worst seen while playing
    double resampler_delay_ms = 0;  // worst of libsoxr's own delay
};
AudioStats audio_stats();

}  // namespace host
