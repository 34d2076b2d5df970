/*
 * Compares a lone argument with two fixed words and hands the matching text back as a string,
 * leaving the printing to the caller.
 */
#include "control/information_request.h"

namespace {

// Adjacent literals join into one string, so each line carries its own \n. Keys and limits named
// here are implemented elsewhere and must be changed together with this text.
const char* const help_text =
    "usage: blorft            the menu of all 52 sounds\n"
    "       blorft KEYS...    play the sound of each key in turn, then end\n"
    "       blorft '?'        the two usage lines:\n"
    "                           enter 'command' for menu prompt;\n"
    "                           enter 'command n' for sound selection 'n'.\n"
    "       blorft --help     this text\n"
    "       blorft --version  the version\n"
    "\n"
    "Keys: A-Z and a-z are 52 different sounds; in KEYS, '*' plays random sounds\n"
    "until a key is pressed, and every other character plays nothing. The\n"
    "arguments are joined by blanks and at most 127 bytes count. Quote ? and *\n"
    "so that the shell leaves them alone.\n"
    "\n"
    "Menu keys: a letter plays its sound, a digit 1-9 plays that many random\n"
    "sounds, F10 plays random sounds until any key, Esc ends.\n"
    "\n"
    "Environment: BLORFT_VOICE=speaker plays the sound through a small speaker\n"
    "in its case (as blorft-render --voice speaker), square (the default) is the\n"
    "ideal square wave; SDL_AUDIODRIVER picks the audio driver;\n"
    "COLORTERM=truecolor (or 24bit) gives the exact VGA colours.\n"
    "\n"
    "blorft-render writes the sounds to audio files (blorft-render --help).\n"
    "See man blorft.\n";

}  // namespace

std::optional<std::string> information_request(int argc, char** argv) {
  // argc counts the program name, so 2 means exactly one argument; this also keeps argv[1] from
  // being read when there is none.
  if (argc != 2) return std::nullopt;
  const std::string only = argv[1];
  if (only == "--help") return std::string(help_text);
  // Starting from a std::string makes each + an append.
  if (only == "--version") return std::string("blorft ") + BLORFT_VERSION + "\n";
  return std::nullopt;
}
