#include "tools/xm/tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/xm/xm_report.h"

namespace brimvale::xmtool {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string reason(int error) { return std::strerror(error); }

std::string too_large(const std::string& size) {
    return size + ": larger than a module can be (at most " + std::to_string(kMaxModuleBytes) + " bytes)";
}

// Up to kMaxModuleBytes + 1 bytes of a stream, stopping at once when its
// first bytes are not a module's.
bool read_stream(std::FILE* file, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() >= 17 && !check_module_start(bytes.data(), bytes.size(), error) &&
            bytes.size() >= kModuleHeaderBytes)
            return false;
        if (bytes.size() > kMaxModuleBytes) {
            error = too_large("more than " + std::to_string(kMaxModuleBytes) + " bytes");
            return false;
        }
    }
    if (std::ferror(file)) {
        error = "cannot read it: " + reason(errno);
        return false;
    }
    return true;
}

}  // namespace

bool load_module_file(const char* path, LoadReport& report, std::string& error) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    struct stat info;
    if (file == nullptr || fstat(fileno(file.get()), &info) != 0) {
        error = "cannot read it: " + reason(errno);
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        const std::uint64_t size = std::uint64_t(info.st_size);
        std::uint8_t first[kModuleHeaderBytes];
        const std::size_t got = std::fread(first, 1, sizeof first, file.get());
        if (std::ferror(file.get())) {
            error = "cannot read it: " + reason(errno);
            return false;
        }
        if (!check_module_start(first, got, error)) return false;
        if (size > kMaxModuleBytes) {
            error = too_large(std::to_string(size) + " bytes");
            return false;
        }
        const int result = load_module_from_file(file.get(), std::size_t(size), &report);
        if (std::ferror(file.get())) {
            error = "cannot read it: " + reason(errno);
            return false;
        }
        return check_loaded_module(result, error);
    }
    std::vector<std::uint8_t> bytes;
    if (!read_stream(file.get(), bytes, error)) return false;
    return load_for_tool(bytes, report, error);
}

OutputFile::~OutputFile() {
    if (owned_ && fd_ >= 0) {
        if (seekable_) cut_at_end();
        ::close(fd_);
    }
}

// A regular file is written over from its start, not emptied first: the
// pages of an earlier file of that name are reused instead of freed and
// found again. What it held beyond the bytes written goes here (a cut to
// the length it has already costs as much as a real one).
bool OutputFile::cut_at_end() {
    struct stat now;
    if (fstat(fd_, &now) == 0 && std::uint64_t(now.st_size) <= written_) return true;
    return ftruncate(fd_, off_t(written_)) == 0;
}

bool OutputFile::open(const char* path, const char* input, std::string& error) {
    const bool dash = std::strcmp(path, "-") == 0;
    standard_output_ = dash;
    if (dash) {
        fd_ = STDOUT_FILENO;
    } else {
        // Not truncated yet: it may turn out to be the input.
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error = reason(errno);
            return false;
        }
        owned_ = true;
    }
    struct stat out, in, standard;
    if (fstat(fd_, &out) != 0) {
        error = reason(errno);
        return false;
    }
    if (input != nullptr && stat(input, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        error = "it is the input file";
        return false;
    }
    if (!standard_output_ && fstat(STDOUT_FILENO, &standard) == 0 && standard.st_dev == out.st_dev &&
        standard.st_ino == out.st_ino)
        standard_output_ = true;  // /dev/stdout and the like
    // Standard output is written as it stands: never cut or rewritten,
    // whatever it is. A regular file is written from its start and cut to
    // its new length when closed.
    seekable_ = !dash && S_ISREG(out.st_mode);
    buffer_.reset(new std::uint8_t[kBufferBytes]);
    return true;
}

bool OutputFile::write_all(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd_, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            error_ = done < 0 ? errno : EIO;
            return false;
        }
        bytes += done;
        count -= std::size_t(done);
        written_ += std::uint64_t(done);
    }
    return true;
}

bool OutputFile::flush() {
    if (error_ != 0) return false;
    const bool ok = write_all(buffer_.get(), used_);
    used_ = 0;
    return ok;
}

bool OutputFile::write(const void* bytes, std::size_t count) {
    if (error_ != 0) return false;
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    if (used_ + count > kBufferBytes) {
        if (!flush()) return false;
        if (count >= kBufferBytes) return write_all(from, count);
    }
    std::memcpy(buffer_.get() + used_, from, count);
    used_ += count;
    return true;
}

bool OutputFile::write_at(std::uint64_t offset, const void* bytes, std::size_t count) {
    if (!seekable_ || !flush()) return false;
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t done = ::pwrite(fd_, from, count, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            error_ = done < 0 ? errno : EIO;
            return false;
        }
        from += done;
        offset += std::uint64_t(done);
        count -= std::size_t(done);
    }
    return true;
}

bool OutputFile::close(std::string& error) {
    bool ok = flush();
    if (owned_ && fd_ >= 0) {
        if (seekable_ && !cut_at_end() && ok) {
            error_ = errno;
            ok = false;
        }
        if (::close(fd_) != 0 && ok) {
            error_ = errno;
            ok = false;
        }
        fd_ = -1;
    }
    if (!ok) error = reason(error_ != 0 ? error_ : EIO);
    return ok;
}

}  // namespace brimvale::xmtool
