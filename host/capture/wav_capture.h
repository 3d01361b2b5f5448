// The sound capture: the card's exact bytes into a WAV file, passed on to
// the sink behind it. A regular file is written under a temporary name and
// renamed when complete (at the end of the run, or on a signal); a pipe or
// a device is written in place, with sizes as large as a reader accepts.
#pragma once

#include <memory>
#include <string>

#include "host/capture/output_file.h"
#include "machine/board.h"

namespace host {

// --audio-capture: every byte into file, then into inner (may be null).
std::unique_ptr<machine::AudioSink> capture_into(std::unique_ptr<OutputFile> file,
                                                 std::unique_ptr<machine::AudioSink> inner);

// A capture of the card's bytes alone, into a WAV file as --audio-capture
// writes it, for a recording started during the show. Complete when
// destroyed (or on a signal). Null and *message when the file cannot be
// written.
std::unique_ptr<machine::AudioSink> open_capture_sink(const std::string& path, std::string* message);

}  // namespace host
