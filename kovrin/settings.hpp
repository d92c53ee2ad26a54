// What pnm_init learns once per run and the other kovrin operations read; kovrin-internal.
#pragma once

#include <cstdio>
#include <string>

struct kovrin_settings {
  std::string progname;          // basename of argv[0], the prefix of every message
  bool plain = false;            // -plain: write P1/P3 instead of P4/P6
  std::FILE* messages = stderr;  // where messages go; pnm_init leaves it as it is
};

kovrin_settings& kovrin_state();
