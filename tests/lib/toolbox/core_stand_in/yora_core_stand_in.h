// Test hooks of the core stand-in: the captured log lines.
#pragma once

#include <string>
#include <vector>

// Lines logged since the last call, each "<letter> [<tag>] <message>".
std::vector<std::string> core_stand_in_take_log();
