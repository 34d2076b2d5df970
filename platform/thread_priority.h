// The scheduling that the timer thread asks for: it runs for a few
// microseconds per timer period, and while it is held up behind ordinary
// work the device's callback may wait for it, so it asks for real-time
// scheduling as audio programs do.
#pragma once

// Asks the operating system to run the calling thread first-in-first-out
// at a modest real-time priority, below the sound servers' own threads.
// Returns whether it was granted; when it is not (an ordinary user
// without a real-time allowance), the thread runs on as it was.
bool ask_for_realtime_scheduling();
