// The capture folder: where screenshots and recordings go, created when
// the first capture is written, and the numbered names in it.
#pragma once

#include <string>

namespace host {

// The folder is there, or is made now (one level: its parent must be a
// folder). False and *error when it cannot be.
bool ensure_capture_folder(const std::string& dir, std::string* error);

// Whether `dir` can be the capture folder: a folder, or a name whose
// parent is one. Empty when it can, else what is wrong.
std::string capture_folder_problem(const std::string& dir);

// Takes the next free name dir/brimvale-NNNN.<extension> ("mkv", "wav"),
// numbered on from the highest of that extension there: the file is
// created empty, exclusively, so that it is never one that existed.
// Makes the folder when missing. Empty and *error when it cannot.
std::string claim_capture_name(const std::string& dir, const std::string& extension, std::string* error);

// "D/brimvale-0001.png and D/brimvale-0001-shown.png" for a screenshot's
// indexed file.
std::string screenshot_pair(const std::string& indexed);

}  // namespace host
