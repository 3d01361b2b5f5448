/*
 * Finds and takes numbered names in the capture folder, making the folder on demand.
 * claim_capture_name calls ensure_capture_folder, scans for the highest number in use and creates
 * the next name exclusively, so the file system settles a race between two claimants.
 * capture_folder_problem answers beforehand whether a folder could be used, and creates nothing.
 */
#include "host/capture/capture_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace host {

namespace fs = std::filesystem;

namespace {

fs::path parent_of(const std::string& dir) {
    fs::path parent = fs::path(dir).lexically_normal().parent_path();
    // A bare name such as "captures" has no parent part: its parent is the current directory.
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::string capture_folder_problem(const std::string& dir) {
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (fs::is_directory(status)) return {};
    if (fs::exists(status)) return "'" + dir + "' is not a folder";
    if (!fs::is_directory(parent_of(dir), ec))
        return "'" + dir + "' cannot be made: '" + parent_of(dir).string() + "' is not a folder";
    return {};
}

bool ensure_capture_folder(const std::string& dir, std::string* error) {
    // EEXIST only says that the name is taken, perhaps by a plain file, so the folder check below
    // decides.
    if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return true;
        *error = "cannot write captures into " + dir + ": not a folder";
        return false;
    }
    *error = "cannot make the capture folder " + dir + ": " + std::strerror(errno);
    return false;
}

std::string claim_capture_name(const std::string& dir, const std::string& extension, std::string* error) {
    if (!ensure_capture_folder(dir, error)) return {};
    const std::string suffix = "." + extension;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned highest = 0;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            unsigned number = 0;
            char rest[16] = {};
            // Both fields must be read and the rest must equal the suffix: "brimvale-0007.mkv"
            // counts as 7 for mkv, while "brimvale-0007-shown.png" leaves "-shown.png" and does
            // not count for png.
            if (std::sscanf(name.c_str(), "brimvale-%4u%15s", &number, rest) == 2 && suffix == rest)
                highest = std::max(highest, number);
        }
        // The scan reads back at most four digits, so 9999 is the last number. Gaps below the
        // highest are not refilled.
        if (highest >= 9999) {
            *error = "no free capture name left in " + dir;
            return {};
        }
        char name[32];
        std::snprintf(name, sizeof name, "brimvale-%04u%s", highest + 1, suffix.c_str());
        const std::string path = (fs::path(dir) / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Taken between the look and the claim: look again.
        if (errno != EEXIST) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return {};
        }
    }
    *error = "cannot find a free capture name in " + dir;
    return {};
}

std::string screenshot_pair(const std::string& indexed) {
    // Cuts the last four characters, a dot and a three-letter extension.
    const std::string stem = indexed.size() > 4 ? indexed.substr(0, indexed.size() - 4) : indexed;
    return indexed + " and " + stem + "-shown.png";
}

}  // namespace host
