// Text forms of scores, win/draw/loss figures and the engine's identity.
#pragma once

#include <string>

#include "board/types.h"

namespace orvane::uci {

// "Orvane 15.1" followed by " by <authors>" (banner form) or by
// "\nid author <authors>" (UCI form; the `uci` reply puts "id name " before it).
std::string engine_identity(bool uci_form);

// "cp <v * 100 / 208>" inside the mate range, else "mate <moves>": positive
// when the side to move mates, negative when it is mated.
std::string format_score(Value v);

// Win chance in per mille of value `v` at game ply `ply`.
int win_rate(Value v, int ply);

// " wdl <win> <draw> <loss>" (one leading blank).
std::string format_wdl(Value v, int ply);

}  // namespace orvane::uci
