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

// Handlers that put the terminal back before the process dies: the
// terminating signals (a terminal's Ctrl+\ or hangup, kill, a limit,
// SIGPIPE) end the process as the signal ends it, after the emergency
// finishes; a fault runs the previous action. SIGTSTP/SIGCONT go back to
// raw mode on return, and SIGINT counts as one interrupt request (below).
// A signal the process was started with ignored (as nohup does) stays
// ignored.
void install_signal_handlers();

// Blocks (or unblocks) the signals above for the calling thread and the
// threads it starts from here on, so that only the main thread runs
// their handlers and the others' blocking reads go on undisturbed.
void hold_terminal_signals(bool hold);

// Ctrl+C or closing the window: the first asks the demo to stop by way of
// Esc (take_stop_request), a second ends the process at once as SIGINT
// does. While the console is being read (the setup prompt), the first
// ends it at once: the keyboard does not read the prompt's keys. From a
// signal handler or any thread.
void request_stop();
// Set while the console waits for a key.
void set_console_reading(bool reading);
// True once after each first request: the caller feeds Esc to the keyboard.
bool take_stop_request();

// Run, async-signal-safe, on every abnormal way out (a fatal or
// terminating signal, a second Ctrl+C, end_now), each once: they leave
// what the process writes (the audio capture, the recording) complete.
// Room for a few.
void add_emergency_finish(void (*finish)());
void remove_emergency_finish(void (*finish)());

// Ends the process at once from any thread or signal handler: the emergency
// finishes, the terminal restored, `line` (a full line, or null) on stderr,
// then _exit(status).
[[noreturn]] void end_now(const char* line, int status);
// The same, ending as the signal ends a process (its default action).
[[noreturn]] void end_by_signal(int sig, const char* line);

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
