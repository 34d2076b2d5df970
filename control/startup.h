// The program's entry: start-up and the three ways of running.
#pragma once

#include <string>

// Sets up the services, seeds the generator, stores the music strings, reads
// the command tail and takes its way. Never returns.
[[noreturn]] void run_program(int argc, char** argv);

// The command tail formed from the program's arguments: each argument
// behind one blank, so "blorft ?" gives " ?" as a typed command line would.
// At most 127 bytes are kept.
std::string command_tail_from_arguments(int argc, char** argv);

// One of the 52 sound keys, drawn from the random generator.
std::string random_sound_key();

// Command-line mode: plays each character of the command string in turn.
void play_command_tail(const std::string& command);
