#include "host/data_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Where the data files are found, from each place a run can start.
TEST(DataFolder, SearchOrderAndTheLineWhenNoneHasThem) {
    const fs::path root = fs::temp_directory_path() / ("brimvale-data-search-" + std::to_string(getpid()));
    fs::remove_all(root);
    auto folder = [&](const char* name, bool with_data) {
        const fs::path p = root / name;
        fs::create_directories(p);
        if (with_data)
            for (const char* f : {host::kMusicFile, host::kPictureFile}) std::ofstream(p / f) << "x";
        return p.string();
    };
    const std::string empty = folder("empty", false);
    const std::string here = folder("here", true);
    const std::string given = folder("given", true);
    const std::string half = folder("half", false);
    std::ofstream(fs::path(half) / host::kMusicFile) << "only the music";
    // A bundle: the binary with data/ beside it.
    folder("bundle/data", true);
    const std::string bundle_exe = (root / "bundle" / "brimvale").string();
    // An install: bin/brimvale and share/brimvale.
    folder("prefix/bin", false);
    const std::string install_data = folder("prefix/share/brimvale", true);
    const std::string install_exe = (root / "prefix" / "bin" / "brimvale").string();
    // A build tree apart from its source.
    folder("build/host", false);
    const std::string source_data = folder("source/data", true);
    const std::string build_exe = (root / "build" / "host" / "brimvale").string();
    const host::DataLayout layout = {(root / "build").string(), source_data};
    const std::string elsewhere = (root / "elsewhere" / "brimvale").string();

    struct Case {
        const char* name;
        std::string given, current, executable;
        std::string found;
        std::vector<std::string> searched;
    };
    const Case cases[] = {
        {"the current folder first", "", here, build_exe, here, {here}},
        {"--data alone, relative to the current folder", "../given", here, build_exe, given, {given}},
        {"--data without the files: no other folder", empty, here, build_exe, "", {empty}},
        {"one file is not enough", "", half, elsewhere, "", {half, root / "elsewhere/data", root / "share/brimvale"}},
        {"beside the executable", "", empty, bundle_exe, (root / "bundle/data").string(),
         {empty, (root / "bundle/data").string()}},
        {"an install", "", empty, install_exe, install_data,
         {empty, (root / "prefix/bin/data").string(), install_data}},
        {"a build tree", "", empty, build_exe, source_data,
         {empty, (root / "build/host/data").string(), (root / "build/share/brimvale").string(), source_data}},
        {"none: every folder named", "", empty, elsewhere, "",
         {empty, (root / "elsewhere/data").string(), (root / "share/brimvale").string()}},
    };
    for (const Case& c : cases) {
        const host::DataSearch s = host::find_data_folder(c.given, c.current, c.executable, layout);
        EXPECT_EQ(s.folder, c.found) << c.name;
        EXPECT_EQ(s.searched, c.searched) << c.name;
        if (s.folder.empty()) {
            const std::string line = host::data_missing_line(s);
            EXPECT_NE(line.find("brimvale.bv1 and brimvale.bv"), std::string::npos) << line;
            for (const std::string& f : s.searched) EXPECT_NE(line.find(f), std::string::npos) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
        }
    }
    fs::remove_all(root);
}

}  // namespace
