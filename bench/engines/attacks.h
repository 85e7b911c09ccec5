// The attack rows run against one engine: each on a fresh server process, with the resident memory it grew by
// and the slowest answer a normal client got while the attack ran.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ilvara::bench::engines {

struct AttackRow {
  std::string name;
  std::string outcome;   // what the attacker got, e.g. "413 after 4.1 MB sent"
  bool held = false;     // the engine did what the service needs (see attacks.cpp for each row's rule)
  int64_t growth = 0;    // peak resident memory minus that before the attack, bytes
  double normal_max_ms = 0;  // slowest answer to a normal client on a new connection during the attack
  int normal_failed = 0;     // normal requests that got no 200 within 5 s
};

// `serve_binary` is ilvara-engine-serve; `engine` is "beast" or "mhd".
std::vector<AttackRow> run_attacks(const std::string& serve_binary, const std::string& engine);

}  // namespace ilvara::bench::engines
