// The 29 stored music strings, and playing one of them as a substring of
// a four-character music string: "X" and the reference of its variable.
#include "sounds/music_strings.h"

#include <array>

#include "tone/music.h"
#include "tone/program_variables.h"

namespace {

// The texts in storage order; music string n is texts[n - 1].
constexpr std::array<const char*, music_string_count> texts = {
    "T120L16MLO3BF#",
    "T255L64MLO4BAGFEDC<BAGFEDEC<BAGFEDC<BAGFEDC<BAGFEDC",
    "T255L32O4mlDGD<G>DGDDGDGBAGF#EE",
    "T255L64MLO2BCADGEFEGDACBCADGEFEGDACB",
    "T255L64MLO3BCADGEFEGDACBCADGEFEGDACB",
    "T255L64MLO4BCADGEFEGDACBCADGEFEGDACB",
    "T255L64MLO5BCADGEFEGDACBCADGEFEGDACB",
    "T150L64MSO4BGEC<AFL16D",
    "T150L64MSO4BFC<GD<AL16E",
    "T150L64MSO4BE<AD<GC<L32F",
    "T150L64MSO3DFA>CEGL16B",
    "T120L64MSO2E.A.>D.G.>C.F.B.",
    "T150L64MSO0F>CG>DA>EB.",
    "T240L64MLO4EGEGEGCFCFCFGEGEGE",
    "T255L64O4CDEFGABO3CDEFGABO2CDEFGAB",
    "T255L64MLO1BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",
    "T255L64MLO2BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",
    "T255L64MLO3BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",
    "T255L64MLO4BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",
    "T255L64MLO1CDEFGAB>CDEFGABP16<BAGFEDC<BAGFEDCP32",
    "T255L64MLO2CDEFGAB>CDEFGABP16<BAGFEDC<BAGFEDCP32",
    "T255L64MLO3CDEFGAB>CDEFGABP16<BAGFEDC<BAGFEDCP32",
    "T255L64MLO4CDEFGAB>CDEFGABP16<BAGFEDC<BAGFEDCP32",
    "T120L16O4C#.P16T255L64mlC#DD#EFF#GG#AA#BO5CC#DD#EF",
    "T255L32mlO3CD<CD>>CD<<CD>>CD<<CD>CD",
    "T240L64MLO4EGEGEGEGEGEGEGEGEGEGEGEGEGEGEG",
    "O4T255L64MLB-BB-BAGAG.>EGG>EGG",
    "T200L64MLO4C#DD#EFF#GG#AA#B>CC#DD#EFP8.<C#DD#EFF#GG#AA#B>CC#DD#EFFED#DC#C<BA#AG#GGF#FED#DC#",
    "T255L64MsO4C#DD#EFF#GG#AA#B>CC#DD#EF",
};

// The program's string variables that hold them for the whole run.
std::array<std::string, music_string_count> music_strings;

}  // namespace

void store_music_strings() {
  for (int n = 0; n < music_string_count; ++n) music_strings[n] = texts[n];
}


void play_stored_music(int n, int times) {
  std::string& variable = music_strings.at(n - 1);
  for (int i = 0; i < times; ++i) {
    std::string command = "X";
    command += variable_reference(variable);
    play_music(command);
  }
}
