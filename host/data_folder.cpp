/*
 * Finds the folder with both data files by trying a list of candidate paths in order and stopping
 * at the first that holds them. The candidates come from a given folder alone, or else from the
 * current folder and the executable's place. Paths are normalised as text, so symbolic links in
 * them are not resolved. The search also records each folder tried, from which the error line is
 * built.
 */
#include "host/data_folder.h"

#include <algorithm>
#include <filesystem>

namespace host {

namespace fs = std::filesystem;

namespace {

// Both names there, as anything but folders: what they hold is the demo's
// own check to make, as it would on DOS.
bool holds_data(const fs::path& dir) {
    std::error_code ec;
    // The error_code overload doesn't throw: a missing or unreadable path gives a status for which
    // exists() is false.
    const auto there = [&](const char* name) {
        const fs::file_status s = fs::status(dir / name, ec);
        return fs::exists(s) && !fs::is_directory(s);
    };
    return there(kMusicFile) && there(kPictureFile);
}

// A path inside `folder` (both absolute, normalised)?
bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    // /b/build2 against /b/build gives ../build2, so a mere common prefix doesn't count as inside.
    return !relative.empty() && *relative.begin() != "..";
}

std::string absolute_normal(const fs::path& p, const fs::path& base) {
    return (p.is_absolute() ? p : base / p).lexically_normal().string();
}

}  // namespace

// Without both macros the two strings stay empty, and the search leaves out the source's data
// folder.
DataLayout built_layout() {
#if defined(BRIMVALE_BUILD_TREE) && defined(BRIMVALE_SOURCE_DATA)
    return {BRIMVALE_BUILD_TREE, BRIMVALE_SOURCE_DATA};
#else
    return {};
#endif
}

DataSearch find_data_folder(const std::string& given, const std::string& current, const std::string& executable,
                            const DataLayout& layout) {
    DataSearch search;
    std::vector<std::string> candidates;
    if (!given.empty()) {
        candidates.push_back(absolute_normal(given, current));
    } else {
        candidates.push_back(absolute_normal(current, current));
        if (!executable.empty()) {
            const fs::path exe = fs::path(absolute_normal(executable, current));
            const fs::path dir = exe.parent_path();
            // For /opt/bin/x these two are /opt/bin/data and /opt/share/brimvale.
            candidates.push_back((dir / "data").lexically_normal().string());
            candidates.push_back((dir / ".." / "share" / "brimvale").lexically_normal().string());
            if (!layout.build_dir.empty() && !layout.source_data.empty() &&
                inside(exe, fs::path(layout.build_dir).lexically_normal()))
                candidates.push_back(fs::path(layout.source_data).lexically_normal().string());
        }
    }
    for (const std::string& c : candidates) {
        // Candidates can coincide; each is checked and listed once.
        if (std::find(search.searched.begin(), search.searched.end(), c) != search.searched.end()) continue;
        search.searched.push_back(c);
        if (holds_data(c)) {
            search.folder = c;
            break;
        }
    }
    return search;
}

std::string data_missing_line(const DataSearch& search) {
    std::string line = std::string("no data files: ") + kMusicFile + " and " + kPictureFile + " are in none of ";
    for (std::size_t i = 0; i < search.searched.size(); ++i) line += (i ? ", " : "") + search.searched[i];
    return line + " (--data DIR names their folder)";
}

std::string executable_path() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

}  // namespace host
