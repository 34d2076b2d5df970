// The program's entry: start-up and the three ways of running.
#pragma once

#include <string>

// Sets up the services, seeds the generator, stores the music strings, reads
// the command tail and takes its way. Never returns.
[[noreturn]] void run_program(int argc, char** argv);

// Steps 4 to 7 of start-up, once the services are set up, the generator
// seeded and the music strings stored: trims the leading blanks of the
// command tail and takes the way it selects (menu, usage or command line).
[[noreturn]] void run_command_tail(const std::string& command_tail);

// The command tail formed from the program's arguments: each argument
// behind one blank, so "blorft ?" gives " ?" as a typed command line would.
// At most 127 bytes are kept.
std::string command_tail_from_arguments(int argc, char** argv);

// Command-line mode: plays each character of the command string in turn.
void play_command_tail(const std::string& command);
