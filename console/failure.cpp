#include "console/failure.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

TerminationHooks installed_hooks;
// Constant-initialized, so that the tone queue may install its stop while
// the program's statics are still being initialized.
std::atomic<void (*)()> output_stop{nullptr};
// The process ends at once, without running static destructors: a signal
// may end the run from another thread while the program thread still uses
// the program's state. Everything worth keeping is flushed first.
ProcessExit process_exit = [](int status) {
  std::fflush(nullptr);
  std::_Exit(status);
};
std::atomic<std::uint16_t> code_of_failure{0};
// Held by the way out that runs, whichever thread takes it: a signal ends
// the run from the signal thread.
std::mutex termination_lock;
// The hooks are filled in by the program thread while the signal thread
// already runs; held only to copy them.
std::mutex hooks_lock;

const char* const module_name = "BLORFT2 ";
std::atomic<const char*> name_of_program{"blorft"};

// Standard error as the run found it, taken when the console installs its
// hooks: the audio library's loader points descriptor 2 elsewhere for a
// while, and a message of the way out must not be lost then.
int error_output = STDERR_FILENO;

// A signal ends the run now: the device gets this long to close (it would
// otherwise let what was queued play out, up to seconds).
constexpr std::chrono::milliseconds signal_audio_limit{200};

// The signal that is ending the run, 0 while none is.
std::atomic<int> ending_signal{0};

// Runs the audio hook on a thread of its own and waits for it at most
// `limit`; the process may end while it still runs.
void close_audio_within(void (*close_audio)(), std::chrono::milliseconds limit) {
  struct Closing {
    std::mutex lock;
    std::condition_variable done_changed;
    bool done = false;
  };
  auto closing = std::make_shared<Closing>();
  std::thread([close_audio, closing] {
    close_audio();
    std::lock_guard<std::mutex> hold(closing->lock);
    closing->done = true;
    closing->done_changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(closing->lock);
  closing->done_changed.wait_for(hold, limit, [&] { return closing->done; });
}

// The signal's default action ends the process; it is blocked in every
// thread of the run, so it is raised on this one and unblocked here.
[[noreturn]] void die_by_signal(int number) {
  std::fflush(nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(number, &default_action, nullptr);
  raise(number);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  std::_Exit(128 + number);  // a signal whose default action does not end the process
}

// Termination, in its fixed order: silence, the key wait of a failure on
// the console, the console given back, the message of a system error, the
// device closed, the exit (or the signal that ends the run).
[[noreturn]] void terminate_run(std::uint16_t code, int status = 0, const std::string& message = "") {
  // Only one way out runs, whichever thread reaches it first.
  termination_lock.lock();
  code_of_failure = code;
  const TerminationHooks hooks = termination_hooks();
  if (void (*stop)() = output_stop.load()) stop();
  if (code_of_failure != 0 && hooks.on_console && hooks.on_console() && hooks.wait_for_key)
    hooks.wait_for_key();
  if (hooks.restore_console) hooks.restore_console();
  if (!message.empty() && ::write(error_output, message.data(), message.size()) < 0) {
  }
  const int signal_number = ending_signal;
  if (hooks.close_audio) {
    if (signal_number != 0)
      close_audio_within(hooks.close_audio, signal_audio_limit);
    else
      hooks.close_audio();
  }
  std::fflush(stdout);
  if (ending_signal != 0) die_by_signal(ending_signal);
  termination_lock.unlock();
  process_exit(status);
  std::_Exit(status);  // a replaced exit function must not return
}

}  // namespace

std::string error_message(int code) {
  switch (code) {
    case errors::illegal_function_call: return "Illegal function call";
    case errors::overflow: return "Overflow";
    case errors::out_of_memory: return "Out of memory";
    case errors::division_by_zero: return "Division by zero";
    case errors::type_mismatch: return "Type mismatch";
    default: return "Unprintable error";
  }
}

std::string call_site_address(std::source_location where) {
  // FNV-1a of the file's base name folded to 16 bits: stable across builds
  // and checkouts, and tells the files apart.
  const char* name = where.file_name();
  for (const char* p = name; *p; ++p)
    if (*p == '/') name = p + 1;
  std::uint32_t hash = 2166136261u;
  for (const char* p = name; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>((hash >> 16) ^ (hash & 0xFFFF)),
                static_cast<unsigned>(where.line() & 0xFFFF));
  return text;
}

std::string failure_report(int code, std::source_location where) {
  return error_message(code) + " in " + "module " + module_name + " at address " + call_site_address(where);
}

void raise_error(int code, std::source_location where) {
  std::string bytes = "\r\n" + failure_report(code, where) + "\r\n";
  const TerminationHooks current = termination_hooks();
  if (current.write_report) {
    current.write_report(bytes);
  } else {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }
  terminate_run(static_cast<std::uint16_t>(code));
}

void end_program() { terminate_run(0); }

void end_by_signal(int number, void (*wake)()) {
  int none = 0;
  ending_signal.compare_exchange_strong(none, number);
  if (wake) wake();
  terminate_run(0);
}

void end_by_system_error(const char* what, int error_number) {
  end_by_problem(std::string(what) + ": " + std::strerror(error_number));
}

void end_by_problem(const std::string& what) { terminate_run(0, 1, program_name() + (": " + what) + "\n"); }

void set_program_name(const char* name) { name_of_program = name; }
const char* program_name() { return name_of_program; }

void set_termination_hooks(const TerminationHooks& new_hooks) {
  std::lock_guard<std::mutex> hold(hooks_lock);
  if (error_output == STDERR_FILENO) {
    const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept >= 0) error_output = kept;
  }
  installed_hooks = new_hooks;
}
TerminationHooks termination_hooks() {
  std::lock_guard<std::mutex> hold(hooks_lock);
  return installed_hooks;
}
void set_output_stop(void (*stop)()) { output_stop = stop; }
ProcessExit set_process_exit(ProcessExit exit_function) {
  const ProcessExit replaced = process_exit;
  process_exit = exit_function;
  return replaced;
}
std::uint16_t failure_code() { return code_of_failure; }
