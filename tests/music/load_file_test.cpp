// The module read from its file: the same module as from its bytes in
// memory, and never more of the file than the module's own structure
// leads to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "music/xm.h"
#include "tests/music/module_snapshot.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes this process has read so far, from the kernel's count.
long long bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = -1;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return -1;
}

class LoadFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("brimvale-load-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        release_module();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(LoadFile, SameModuleAsFromMemory) {
    std::vector<fs::path> modules = {fs::path(BRIMVALE_DATA_DIR) / "brimvale.bv1"};
    for (const char* name : {"milky", "slumberjack", "sv_ttt", "theday", "universalnetwork2_real"})
        modules.push_back(fs::path(BRIMVALE_FIXTURES_DIR) / "xm" / (std::string(name) + ".xm"));
    for (const fs::path& path : modules) {
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(path.string());
        const std::vector<std::uint8_t> bytes = bytes_of(path);
        ASSERT_EQ(load_module_from_memory(bytes.data(), bytes.size()), kLoadOk);
        const std::string from_memory = module_snapshot();
        ASSERT_EQ(load_module(path.c_str()), kLoadOk);
        EXPECT_TRUE(module_snapshot() == from_memory);
        // Cut short, it still loads what it holds, as from memory.
        const fs::path cut = dir / "cut.xm";
        std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   std::streamsize(bytes.size() * 2 / 3));
        const std::vector<std::uint8_t> cut_bytes = bytes_of(cut);
        ASSERT_EQ(load_module_from_memory(cut_bytes.data(), cut_bytes.size()), kLoadOk);
        const std::string cut_from_memory = module_snapshot();
        ASSERT_EQ(load_module(cut.c_str()), kLoadOk);
        EXPECT_TRUE(module_snapshot() == cut_from_memory);
    }
}

// A module with half a gigabyte after it (a sparse file: no disk used) is
// read only as far as the module goes.
TEST_F(LoadFile, BytesAfterTheModuleAreNeverRead) {
    const fs::path shipped = fs::path(BRIMVALE_DATA_DIR) / "brimvale.bv1";
    if (!fs::exists(shipped)) GTEST_SKIP() << "shipped data files not built yet";
    const std::vector<std::uint8_t> bytes = bytes_of(shipped);
    ASSERT_EQ(load_module_from_memory(bytes.data(), bytes.size()), kLoadOk);
    const std::string expected = module_snapshot();
    const fs::path big = dir / "big.bv1";
    fs::copy_file(shipped, big);
    fs::resize_file(big, bytes.size() + (std::uintmax_t(512) << 20));
    const long long before = bytes_read();
    ASSERT_GE(before, 0) << "no /proc/self/io";
    ASSERT_EQ(load_module(big.c_str()), kLoadOk);
    const long long read = bytes_read() - before;
    EXPECT_TRUE(module_snapshot() == expected);
    EXPECT_LE(read, (long long)(bytes.size()) + 65536) << "read " << read << " bytes of a module of " << bytes.size();
}

// What may never end is not a music file: refused at once, without
// waiting for a pipe's writer or reading a device.
TEST_F(LoadFile, PipesAndDevicesAreRefusedWithoutWaiting) {
    const fs::path fifo = dir / "music.bv1";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_module(fifo.c_str()), kLoadFileMissing);
    EXPECT_EQ(load_module("/dev/zero"), kLoadFileMissing);
    EXPECT_EQ(load_module(dir.c_str()), kLoadFileMissing);
}

}  // namespace
}  // namespace brimvale
