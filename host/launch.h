// The folders of a run, settled before the machine starts: the capture
// folder checked (and made, when named), and the data files' folder found
// and entered, so that the demo opens them there as on DOS. When that is
// not the current folder, the output paths are first made absolute against
// the folder the user started from.
#pragma once

#include <string>

#include "host/options.h"

namespace host {

// False and *error (one line, no program name) when the run must not
// start. Without the data files it stays in the current folder after one
// line on stderr, and the demo says the rest.
bool settle_folders(Options* options, std::string* error);

}  // namespace host
