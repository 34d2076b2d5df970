#include "control/startup.h"

#include "console/failure.h"
#include "tone/tone_queue.h"

void run_program(int, char**) {
  tone_output_reset();
  end_program();
}
