#include "web/program_wait.h"

#include <emscripten.h>

namespace {
ProgramWait waiting_for = ProgramWait::none;
}  // namespace

// The stack is unwound here and rewound when the page calls the wake-up
// function it keeps (Module.wakeProgram).
EM_JS(void, web_suspend_program, (), {
  Asyncify.handleSleep(function(wakeUp) { Module.wakeProgram = wakeUp; });
});

ProgramWait program_wait() { return waiting_for; }

void suspend_program(ProgramWait reason) {
  waiting_for = reason;
  web_suspend_program();
}

bool take_program_wait(ProgramWait reason) {
  if (waiting_for != reason) return false;
  waiting_for = ProgramWait::none;
  return true;
}
