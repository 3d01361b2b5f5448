// brimvale-xm's files: the module it reads, bounded, and the file it
// writes, never the module itself, in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music/xm.h"

namespace brimvale::xmtool {

// The most a module file may hold: 256 patterns of 65535 packed bytes take
// 16 MiB, and no song made for an 8-bit mono mixer comes near the rest.
// Anything larger, or endless (a device, a pipe that never ends), is
// refused rather than read.
inline constexpr std::uint64_t kMaxModuleBytes = std::uint64_t(64) << 20;

// Loads the module file at `path` (see load_for_tool). A regular file is
// read only where the loader reads; anything else is read into memory, at
// most kMaxModuleBytes. False with a one-line reason in `error`.
bool load_module_file(const char* path, LoadReport& report, std::string& error);

// A file the tool writes: `path`, or standard output for "-". Written in
// large blocks.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Opens `path` for writing. The file `input` names (by device and
    // inode, so that links count) is refused before anything of it is
    // changed. A regular file is then written over from its start and, when
    // closed (or dropped), cut to the bytes written: nothing of an earlier
    // file of that name stays beyond them.
    bool open(const char* path, const char* input, std::string& error);
    // A regular file: written bytes can be rewritten in place.
    bool seekable() const { return seekable_; }
    // The tool's own standard output, where its messages must not go.
    bool is_standard_output() const { return standard_output_; }

    bool write(const void* bytes, std::size_t count);
    // Rewrites bytes already written (a seekable file only).
    bool write_at(std::uint64_t offset, const void* bytes, std::size_t count);
    // Writes out what is buffered and closes; false with the reason.
    bool close(std::string& error);

private:
    bool flush();
    bool write_all(const std::uint8_t* bytes, std::size_t count);
    bool cut_at_end();

    int fd_ = -1;
    bool owned_ = false;
    bool seekable_ = false;
    bool standard_output_ = false;
    int error_ = 0;  // errno of the first failure
    static constexpr std::size_t kBufferBytes = 65536;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;  // bytes written in order from the start
};

}  // namespace brimvale::xmtool
