// The signals that end the process and every other abnormal way out:
// each puts the terminal back and completes what the process writes
// first. Ctrl+C and closing the window as the machine's Esc.
#pragma once

namespace host {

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

}  // namespace host
