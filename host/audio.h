// Host audio: where the virtual sound card's bytes are heard.
#pragma once

#include <memory>
#include <string>

#include "machine/machine.h"

namespace host {

struct AudioOptions {
    bool headless = false;      // null sink, no device
    std::string capture_path;   // --audio-capture FILE.wav, empty for none
};

// Opens the host's audio device, or a null sink when headless or when no
// device can be opened (then *message says so plainly).
std::unique_ptr<machine::AudioSink> open_audio(const AudioOptions& options, std::string* message);

}  // namespace host
