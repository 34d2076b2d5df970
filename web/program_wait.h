// The program's waits in the page. The page runs the program on the audio
// thread: it may not block there, so a wait gives the thread back (the
// program's stack is saved by asyncify) and the audio pull resumes the
// program once what it waits for can have happened.
#pragma once

enum class ProgramWait { none, timer, key, ended };

// What the suspended program waits for; none while it runs or before it
// started.
ProgramWait program_wait();
// Suspends the program until `resume_program` is called for this reason.
void suspend_program(ProgramWait reason);
// True (and the wait over) when the program waits for `reason`: the caller
// then resumes it from the page's side.
bool take_program_wait(ProgramWait reason);
