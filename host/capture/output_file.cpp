/*
 * Writes output so that a reader of the final name finds either the old file or the complete new
 * one. OutputFile::create checks the name and opens a descriptor, the caller writes through it or
 * by writing_path(), and commit or discard settles the outcome, with done_ letting only the first
 * of the two act. Streams skip the temporary file and are merely closed. The free functions offer
 * the same temporary-then-rename steps for names that must not be replaced, and a mutex-guarded
 * list carries failure lines between threads.
 */
#include "host/capture/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace host {

namespace {

// The process's file creation mask, read without changing it where the
// kernel tells it (changing it would race with other threads' files).
mode_t creation_mask() {
    // Worked out once, at the first call; a later change of the mask goes unnoticed. With a mask
    // of 022 a new file gets 0666 & ~022 = 0644.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
        // umask tells the old mask only while setting a new one, hence the pair of calls.
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

std::filesystem::path absolute_name(const std::string& path, std::error_code& ec) {
    // Accepts a name that does not exist yet: links are resolved in the leading part that exists,
    // and the rest is normalised as text.
    return std::filesystem::weakly_canonical(path, ec);
}

}  // namespace

bool is_data_file(const std::string& path) {
    for (const char* name : {"brimvale.bv1", "brimvale.bv"})
        if (same_file(path, name)) return true;
    return false;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    const bool a_exists = ::stat(a.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.c_str(), &sb) == 0;
    // Inode numbers repeat across file systems, so the device has to match too.
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const std::filesystem::path na = absolute_name(a, ea), nb = absolute_name(b, eb);
    // A name that cannot be resolved counts as different.
    return !ea && !eb && na == nb;
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, Kind kind, std::string* error) {
    std::unique_ptr<OutputFile> out(new OutputFile);
    out->path_ = path;
    out->target_ = path;
    if (is_data_file(path)) {
        *error = "will not write " + path + ": it is one of the data files; choose another name";
        return nullptr;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = "will not write " + path + ": it is a folder";
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            if (kind != Kind::stream_allowed || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))) {
                *error = "will not write " + path + ": not a regular file";
                return nullptr;
            }
            // Without blocking: a pipe that nobody reads fails at once.
            out->fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (out->fd_ < 0) {
                *error = "cannot write " + path + ": " +
                         (errno == ENXIO ? std::string("nothing reads from it") : std::strerror(errno));
                return nullptr;
            }
            // Non-blocking mode served only the open. Left on, a slow reader would make write fail
            // with EAGAIN, which write_all treats as an error.
            const int flags = ::fcntl(out->fd_, F_GETFL);
            if (flags >= 0) ::fcntl(out->fd_, F_SETFL, flags & ~O_NONBLOCK);
            out->in_place_ = true;
            return out;
        }
        // Through links to the file itself, which keeps its links.
        std::error_code ec;
        // If out.wav links to data/a.wav, target_ becomes the path of a.wav, and the rename in
        // commit replaces that file instead of the link.
        const std::filesystem::path real = std::filesystem::canonical(path, ec);
        if (!ec) out->target_ = real.string();
    } else if (errno != ENOENT) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The same folder means the same file system, which rename needs.
    out->fd_ = create_temporary_beside(out->target_, &out->temporary_);
    if (out->fd_ < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return out;
}

OutputFile::~OutputFile() {
    // After a commit neither branch has anything left to do.
    if (in_place_) close();
    else discard();
}

bool OutputFile::close() {
    // An earlier close counts as success: ShowCapture::start closes the descriptor at once,
    // because ffmpeg opens the temporary file by name, and commit still passes through here later.
    if (fd_ < 0) return true;
    const int fd = fd_;
    // Cleared first, so that a repeated call cannot close a number that has since been given to
    // another file.
    fd_ = -1;
    // Linux has released the descriptor even when close is interrupted, so EINTR is neither an
    // error nor a reason to retry.
    return ::close(fd) == 0 || errno == EINTR;
}

bool OutputFile::commit() {
    if (done_) return true;
    // Set for failures as well: the failing paths below remove the temporary file themselves,
    // which leaves nothing for the destructor's discard.
    done_ = true;
    const bool closed = close();
    if (in_place_) return closed;
    // unlink may overwrite errno, and the caller needs the one from close.
    const int saved = errno;
    if (!closed) {
        ::unlink(temporary_.c_str());
        errno = saved;
        return false;
    }
    // Replaces an existing target in one step, including the empty file that claim_capture_name
    // left there.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary_.c_str());
        errno = e;
        return false;
    }
    return true;
}

void OutputFile::discard() {
    if (done_) return;
    done_ = true;
    close();
    if (!in_place_) ::unlink(temporary_.c_str());
}

int create_temporary_beside(const std::string& path, std::string* temporary) {
    std::string name = path + ".XXXXXX";
    // mkostemp fills in the six X's in place, so name holds the real file name afterwards.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // mkstemp's file is private; the output gets the usual permissions.
    ::fchmod(fd, 0666 & ~creation_mask());
    *temporary = name;
    return fd;
}

bool publish_new(const std::string& temporary, const std::string& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Stays -1 for other errors, EEXIST among them, so the rename's own errno reaches the caller.
    int result = -1;
    // A file system without the no-replace rename: a link fails the same way.
    if (errno == EINVAL || errno == ENOSYS) result = ::link(temporary.c_str(), path.c_str());
    const int e = errno;
    ::unlink(temporary.c_str());
    errno = e;
    return result == 0;
}

namespace {
std::mutex g_failures_mutex;
std::vector<std::string> g_failures;
}  // namespace

void report_output_failure(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_failures_mutex);
    g_failures.push_back(line);
}

std::vector<std::string> take_output_failures() {
    std::lock_guard<std::mutex> lock(g_failures_mutex);
    std::vector<std::string> taken;
    // The swap empties the shared list under the lock, so each line is handed out once.
    taken.swap(g_failures);
    return taken;
}

bool write_all(int fd, const void* data, std::size_t count, off_t offset) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        // pwrite leaves the descriptor's own position alone; write advances it.
        ssize_t n = offset < 0 ? ::write(fd, bytes, count) : ::pwrite(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // Without this a write that takes nothing would loop forever.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        // Steps past a partial write: with 1000 bytes due at offset 44 and 600 taken, 400 remain
        // for offset 644.
        bytes += n;
        count -= std::size_t(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

}  // namespace host
