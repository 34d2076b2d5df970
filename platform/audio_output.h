// The tone output's real-time side: the timer thread, and the sound device
// that it plays through.
#pragma once

// Run once at start-up, right after `tone_output_reset`: installs the
// real-time clock, starts opening the sound device in the background (the
// program never waits for it; until it is open, and when there is none, the
// clock runs silently on the monotonic clock), and sets the termination
// hook that lets the device play out what sounded before the end. After a
// few seconds of silence the device is closed, so that an idle program
// costs nothing; it opens again when the output starts, and the sound that
// started it is heard from its first sample. Without a device (none at the
// start, or the one open was lost when its sound server went away), every
// new sound tries again, no sooner than 2 s after the last try, so a sound
// server that starts late or comes back is heard from the next sound on;
// at the end one line says what could not be heard.
void start_audio_output();

// After start_audio_output: waits for the first try at opening the sound
// device to end, and says whether it opened.
bool wait_for_audio_device();
