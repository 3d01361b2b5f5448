// The controlling terminal: raw no-echo mode while a console key is read,
// its restoration on every way out of the process, Ctrl+C as the machine's
// Esc, and keystrokes typed back into the terminal at the end.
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

// Handlers that put the terminal back before the process dies: SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE and the fatal signals (then the previous action
// runs), SIGTSTP/SIGCONT (back to raw mode on return), and SIGINT, which
// counts as one interrupt request (below).
void install_signal_handlers();

// Ctrl+C or closing the window: the first asks the demo to stop by way of
// Esc (take_stop_request), a second ends the process at once. From a signal
// handler or any thread.
void request_stop();
// True once after each first request: the caller feeds Esc to the keyboard.
bool take_stop_request();

// Types the characters (low bytes) of BIOS keystroke words into the
// controlling terminal, oldest first. Only printable characters are typed,
// so that a stray Esc or Enter never edits or runs a shell command. Does
// nothing where there is no terminal or the kernel forbids it. Returns the
// number of characters typed.
std::size_t type_into_terminal(const std::uint16_t* keystrokes, std::size_t count);

}  // namespace host
