// A run that needs its terminal (the menu) and was started in the
// background of it: it waits, stopped, as a job that uses its terminal
// does, until a shell's job control brings it to the foreground.
#pragma once

// Returns true once the run may use the terminal behind `fd`: it is in
// its foreground, or it is no terminal or not the run's controlling one.
// In its background the run stops until continued, and looks again. False
// when no shell could bring it to the foreground: its process group is
// orphaned (no process of its session outside it is its parent's).
bool wait_for_the_foreground(int fd);
