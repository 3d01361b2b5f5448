/*
 * The capture folder is checked first, while relative names still mean the user's own folder, and
 * only then is the data folder looked up and entered. A missing data folder is no failure here,
 * while an unusable capture folder or a failed chdir is.
 */
#include "host/launch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/capture/capture_folder.h"
#include "host/data_folder.h"

namespace host {

namespace fs = std::filesystem;

bool settle_folders(Options* options, std::string* error) {
    std::error_code ec;
    const fs::path start = fs::current_path(ec);
    if (ec) {
        *error = "cannot tell the current folder: " + ec.message();
        return false;
    }
    if (options->capture_dir_given) {
        const std::string problem = capture_folder_problem(options->capture_dir);
        if (!problem.empty()) {
            *error = "--capture-dir: " + problem;
            return false;
        }
        if (!ensure_capture_folder(options->capture_dir, error)) return false;
    }

    const DataSearch search = find_data_folder(options->data_dir, start.string(), executable_path(), built_layout());
    if (search.folder.empty()) {
        std::fprintf(stderr, "brimvale: %s\n", data_missing_line(search).c_str());
        return true;
    }
    // No move is needed here, so the output names can stay relative.
    if (fs::path(search.folder) == start.lexically_normal()) return true;
    // The demo runs elsewhere: names the user gave stay where they meant.
    for (std::string* path : {&options->record, &options->audio_capture, &options->capture_dir})
        if (!path->empty() && fs::path(*path).is_relative()) *path = (start / *path).lexically_normal().string();
    // The names had to be rewritten before this call: record "a.mkv" started from /tmp/x is
    // /tmp/x/a.mkv by now, not a file beside the data.
    if (::chdir(search.folder.c_str()) != 0) {
        *error = "cannot enter " + search.folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace host
