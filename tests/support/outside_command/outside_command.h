// Outside programs for tests: one place that runs a shell command, keeps
// what it printed and judges its exit status, so no helper can let a failed
// step (a dd that did not copy, a tool that is missing) pass unnoticed.
#pragma once

#include <initializer_list>
#include <string>

struct OutsideCommandResult {
    // The exit status; 128 + n when signal n ended it; -1 when it could not start.
    int status;
    std::string output;  // standard output and standard error, in the order written
};

// Runs `command` with /bin/sh, /usr/sbin and /sbin added to PATH. For a
// caller that judges the status itself (a checker whose 1 means "repaired").
OutsideCommandResult outside_command_run(const std::string& command);

// Runs it and fails the running test, with the command, its status and its
// output, unless it exits 0. Returns whether it did; the output goes to
// `output` when given.
bool outside_command_ok(const std::string& command, std::string* output = nullptr);

// Only the standard output, for a command whose output is data (standard
// error goes to the test's own); fails the running test unless it exits 0.
std::string outside_command_stdout(const std::string& command);

// Whether `tool` is on PATH, /usr/sbin or /sbin.
bool outside_command_exists(const std::string& tool);
// The ones of `tools` that are missing, comma-separated; empty when all are there.
std::string outside_command_missing(std::initializer_list<std::string> tools);
