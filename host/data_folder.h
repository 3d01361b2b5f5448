// Where the demo's two data files are: the folder the demo then runs in,
// as it would on DOS.
#pragma once

#include <string>
#include <vector>

namespace host {

inline constexpr const char* kMusicFile = "brimvale.bv1";
inline constexpr const char* kPictureFile = "brimvale.bv";

// Where this build keeps the project's data: a build tree knows its
// source's data/ folder; an installed binary has it in ../share/brimvale.
struct DataLayout {
    std::string build_dir;    // the build tree (absolute), empty for none
    std::string source_data;  // the source tree's data/ folder
};
// The layout this binary was built with.
DataLayout built_layout();

struct DataSearch {
    std::string folder;                 // the folder with both files, empty for none
    std::vector<std::string> searched;  // every folder looked in, in order
};

// With `given` (--data DIR) only that folder; else `current`, then the
// folders that the executable's own place names: data/ beside it,
// ../share/brimvale from it, and the source's data/ when it lies in the
// build tree. A folder counts when it holds both files.
DataSearch find_data_folder(const std::string& given, const std::string& current, const std::string& executable,
                            const DataLayout& layout);

// The one line (without the program's name) that says where the files
// were looked for in vain.
std::string data_missing_line(const DataSearch& search);

// This process's executable, absolute; empty when unknown.
std::string executable_path();

}  // namespace host
