// The controlling terminal: raw no-echo mode while a console key is read,
// put back as it was, and keystrokes typed back into it at the end. The
// signals that end the process, and Ctrl+C as the machine's Esc, are in
// host/signals.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Remembers fd's terminal settings so that they can be put back. Does
// nothing (and returns false) when fd is not a terminal.
bool terminal_attach(int fd);
// Raw, no-echo mode: one byte per read, no line editing, no CR/LF mapping
// on input; output processing and Ctrl+C/Ctrl+Z signals stay on.
void terminal_enter_raw();
// Puts the attached terminal back as it was. Async-signal-safe.
void terminal_restore();
// True while terminal_enter_raw is in force.
bool terminal_is_raw();
// Back in the foreground after a stop (Ctrl+Z): raw again when it was
// before. Async-signal-safe.
void terminal_resume(bool was_raw);

// While set, what the demo prints goes nowhere: a show the host ended on
// a failure says no farewell. Call from the main thread.
void silence_standard_output(bool silence);

// Types the characters (low bytes) of BIOS keystroke words into the
// controlling terminal, oldest first. Only printable characters are typed,
// so that a stray Esc or Enter never edits or runs a shell command. Does
// nothing where there is no terminal or the kernel forbids it. Returns the
// number of characters typed.
std::size_t type_into_terminal(const std::uint16_t* keystrokes, std::size_t count);

}  // namespace host
