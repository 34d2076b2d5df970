// The scheduling that the timer thread and the device's thread ask for:
// each runs for a few microseconds at a time, and held up behind ordinary
// work, the timer side's changes come too late for the device, or the
// device's buffer too late for the sound server, which then drops what
// comes late. So they ask for real-time scheduling as audio programs do.
#pragma once

// Asks the operating system to run the calling thread first-in-first-out
// at a modest real-time priority, below the sound servers' own threads.
// Returns whether it was granted; when it is not (an ordinary user
// without a real-time allowance), the thread runs on as it was.
bool ask_for_realtime_scheduling();
// The same for a thread that may run real time already, at a priority of
// its own (an audio library may call the device back from such a thread): that is
// left as it is. Returns whether the thread runs real time.
bool keep_or_ask_for_realtime_scheduling();
