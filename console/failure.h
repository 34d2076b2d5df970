// The one way out of the program: the ordinary end, the end after a
// failure, the end by a signal and the end after a system error.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

// The error numbers a run raises; error_message gives their words.
namespace errors {
inline constexpr int illegal_function_call = 5;
inline constexpr int overflow = 6;
inline constexpr int out_of_memory = 7;
inline constexpr int division_by_zero = 11;
inline constexpr int type_mismatch = 13;
}  // namespace errors

// Ends the run after a failure: prints the one-line report and terminates.
// `where` identifies the raising call site; it is shown as the address.
[[noreturn]] void raise_error(int code, std::source_location where = std::source_location::current());

// The ordinary end of the run.
[[noreturn]] void end_program();

// The run is ended by the signal `number` (SIGTERM, SIGHUP, SIGINT, ...):
// the sound stops, the console is given back, the device gets a short
// moment to close, and then the signal's own default action ends the
// process, so that the shell sees 128 + `number`. Called during another
// way out (a failure report waiting for its key), it ends that one so;
// `wake`, called once the signal is noted, wakes such a wait.
[[noreturn]] void end_by_signal(int number, void (*wake)() = nullptr);

// Output that cannot be written or input that cannot be read: the console
// is given back, "blorft: WHAT: REASON" goes to standard error as one line
// (REASON the system's message for `error_number`), and the status is 1.
[[noreturn]] void end_by_system_error(const char* what, int error_number);

// Something the run cannot do without is missing: the console is given
// back, "blorft: WHAT" goes to standard error as one line, and the status
// is 1.
[[noreturn]] void end_by_problem(const std::string& what);

// The name that begins the lines the program says on standard error:
// "blorft" unless the program sets its own first.
void set_program_name(const char* name);
const char* program_name();

// The message of an error number, "Unprintable error" where there is none.
std::string error_message(int code);

// The report line of an error, without the line ends around it.
std::string failure_report(int code, std::source_location where);

// The "XXXX:XXXX" address shown for a raising call site: a digest of the
// source file's name, then the line number, both in upper-case hexadecimal.
std::string call_site_address(std::source_location where);

// Hooks that the console and the audio device fill in; each may be empty.
struct TerminationHooks {
  // Writes the report text (bytes) to standard output, console-aware.
  void (*write_report)(const std::string& bytes) = nullptr;
  // True when standard input and standard output both are the console.
  bool (*on_console)() = nullptr;
  // The "Hit any key to return to system" wait (prints its own line ends).
  void (*wait_for_key)() = nullptr;
  // Gives the terminal back as it was found.
  void (*restore_console)() = nullptr;
  // Lets what the timer side has played be heard, then closes the device.
  void (*close_audio)() = nullptr;
};
void set_termination_hooks(const TerminationHooks& hooks);
TerminationHooks termination_hooks();

// The first step of every way out: silences the tone output. The tone
// queue installs its stop here as it is linked in; without one there is
// nothing to silence.
void set_output_stop(void (*stop)());

// The last step of every way out: ends the process with this status.
// Tests replace it with a function that throws, so that they can watch a
// run end without losing the test process; so does the render tool while
// it tries music strings. Gives back the function it replaces.
using ProcessExit = void (*)(int status);
ProcessExit set_process_exit(ProcessExit exit_function);

// The failure code: 0 during an ordinary run, the error number once raised.
std::uint16_t failure_code();
