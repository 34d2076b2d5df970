#include "console/failure.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tone/tone_queue.h"

namespace {

TerminationHooks installed_hooks;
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

// Termination, in its fixed order: silence, the key wait of a failure on
// the console, the console given back, the device closed, the exit.
[[noreturn]] void terminate_run(std::uint16_t code) {
  // Only one way out runs, whichever thread reaches it first.
  termination_lock.lock();
  code_of_failure = code;
  const TerminationHooks hooks = termination_hooks();
  stop_output();
  if (code_of_failure != 0 && hooks.on_console && hooks.on_console() && hooks.wait_for_key)
    hooks.wait_for_key();
  if (hooks.restore_console) hooks.restore_console();
  if (hooks.close_audio) hooks.close_audio();
  std::fflush(stdout);
  termination_lock.unlock();
  process_exit(0);
  std::_Exit(0);  // a replaced exit function must not return
}

}  // namespace

std::string error_message(int code) {
  switch (code) {
    case 5: return "Illegal function call";
    case 6: return "Overflow";
    case 7: return "Out of memory";
    case 11: return "Division by zero";
    case 13: return "Type mismatch";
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

void set_termination_hooks(const TerminationHooks& new_hooks) {
  std::lock_guard<std::mutex> hold(hooks_lock);
  installed_hooks = new_hooks;
}
TerminationHooks termination_hooks() {
  std::lock_guard<std::mutex> hold(hooks_lock);
  return installed_hooks;
}
void set_process_exit(ProcessExit exit_function) { process_exit = exit_function; }
std::uint16_t failure_code() { return code_of_failure; }
