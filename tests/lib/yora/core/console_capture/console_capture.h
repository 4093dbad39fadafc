// What the system writes to its log console, kept for tests that check a
// crash report or a log line.
#pragma once
#include <functional>
#include <string>

// On a task, after yora_log_init: from now on the console text is kept
// (and what was kept before is dropped).
void console_capture_attach();
const std::string& console_captured();

// Runs `body` on a task of a fresh simulated CPU with the console kept, and
// returns the console text. The run ends when `body` returns (end message
// "test done") or when the system stops on its own (a crash report).
std::string console_of_run(std::function<void()> body);
