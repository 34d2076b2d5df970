// The terminal's input read in the background as it arrives: a thread that
// sleeps in poll() until bytes come or the wait of an undecided Esc is
// over, stamps every read with the time it came and hands it to the
// keyboard, so that keys typed during a sound keep their order and timing.
#pragma once

// Starts reading `fd` (the terminal in raw input). Once; later calls do
// nothing while it runs.
void start_key_reader(int fd);
// Stops the thread and waits for it; later calls do nothing.
void stop_key_reader();
bool key_reader_running();
