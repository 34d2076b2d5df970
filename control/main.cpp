/*
 * Passes the arguments to run_program, whose paths end the process themselves.
 */
#include "control/startup.h"

int main(int argc, char** argv) { run_program(argc, argv); }
