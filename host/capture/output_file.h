// The files the program writes: the sound capture, the recording and the
// screenshots. Each is checked before anything is written (never a data
// file, whatever name or link reaches it; never a folder; never a pipe
// opened so that it blocks) and written under a temporary name beside
// it, which takes the file's name only once the file is complete.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

// True when path names one of the data files in the current directory:
// the same file (device and inode, so symbolic and hard links count), or
// the same name when the file is not there.
bool is_data_file(const std::string& path);

// True when a and b name one file: the same device and inode when both
// exist, the same absolute name otherwise.
bool same_file(const std::string& a, const std::string& b);

class OutputFile {
public:
    enum class Kind {
        regular_only,   // a regular or a new file (the recording)
        stream_allowed  // also a pipe or a character device, written in place (the sound capture)
    };

    // A regular or new file gets a temporary file beside the file it names
    // (links followed); a pipe or a device, where allowed, is opened in
    // place without blocking: a pipe nobody reads is refused. Null and
    // *error (one line's text, without the program's name) for a data
    // file, a folder, anything else, or a file that cannot be created.
    static std::unique_ptr<OutputFile> create(const std::string& path, Kind kind, std::string* error);
    ~OutputFile();  // removes a temporary file that was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }  // the name asked for
    // Where the bytes go until commit: the temporary file, or path() when
    // written in place.
    const std::string& writing_path() const { return in_place_ ? path_ : temporary_; }
    bool in_place() const { return in_place_; }

    // Closes the descriptor; false with errno when the close reported a
    // write error. Async-signal-safe.
    bool close();
    // Closes, then gives the complete file its name. False with errno.
    // Async-signal-safe.
    bool commit();
    // Closes and removes the temporary file. Async-signal-safe.
    void discard();

private:
    OutputFile() = default;
    int fd_ = -1;
    bool in_place_ = false;
    bool done_ = false;
    std::string path_;
    std::string target_;     // the file the name leads to, links followed
    std::string temporary_;  // beside target_; empty in place
};

// A new file for a name that must stay free until it is complete: the
// descriptor of a temporary file beside path (*temporary its name), or -1
// with errno.
int create_temporary_beside(const std::string& path, std::string* temporary);
// Gives the temporary file the name path unless path exists by then;
// false with errno (EEXIST when it does). The temporary file is removed
// either way.
bool publish_new(const std::string& temporary, const std::string& path);

// An output that failed while the show ran (a write, the encoder, a
// screenshot): one line's text, without the program's name, for the main
// loop to say at once. Any thread but a signal handler.
void report_output_failure(const std::string& line);
// The failures reported since the last call, oldest first.
std::vector<std::string> take_output_failures();

// All of count bytes at the file's position, or at offset when it is not
// negative; false with errno set on failure (ENOSPC when nothing more goes
// in). Async-signal-safe.
bool write_all(int fd, const void* bytes, std::size_t count, off_t offset = -1);

}  // namespace host
