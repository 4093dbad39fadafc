/*
 * Runs shell commands through popen and turns their end into one status number plus the captured
 * text. All the public functions go through capture(); those that require success also report a
 * non-zero status as a failure of the running test.
 */
#include "outside_command.h"

#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

OutsideCommandResult capture(const std::string& command, bool with_stderr) {
    // The braces make the redirection cover every command in a list, not just the last. The
    // newline before the closing brace keeps a trailing shell comment in the command from
    // swallowing it.
    const std::string full =
        "PATH=\"$PATH:/usr/sbin:/sbin\"; export PATH; { " + command + "\n}" + (with_stderr ? " 2>&1" : "");
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return {-1, "could not start: " + command};
    OutsideCommandResult result{-1, {}};
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    if (status == -1) return result;
    // An exit with 3 gives 3; an end by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return result;
}

void fail_unless_zero(const std::string& command, const OutsideCommandResult& r) {
    if (r.status == 0) return;
    ADD_FAILURE() << "outside command failed with status " << r.status << ": " << command << "\n" << r.output;
}

}  // namespace

OutsideCommandResult outside_command_run(const std::string& command) { return capture(command, true); }

bool outside_command_ok(const std::string& command, std::string* output) {
    const OutsideCommandResult r = capture(command, true);
    fail_unless_zero(command, r);
    // Filled on failure too, so the caller can still inspect what was printed.
    if (output != nullptr) *output = r.output;
    return r.status == 0;
}

std::string outside_command_stdout(const std::string& command) {
    const OutsideCommandResult r = capture(command, false);
    fail_unless_zero(command, r);
    return r.output;
}

bool outside_command_exists(const std::string& tool) {
    return capture("command -v '" + tool + "' >/dev/null", true).status == 0;
}

std::string outside_command_missing(std::initializer_list<std::string> tools) {
    std::string missing;
    for (const std::string& tool : tools) {
        // With only the first of "dd", "foo" and "bar" present, this builds "foo, bar".
        if (!outside_command_exists(tool)) missing += (missing.empty() ? "" : ", ") + tool;
    }
    return missing;
}
