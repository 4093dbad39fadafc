// main() for every test binary. System code ends the process on its own: a
// crash report or a reset outside a device run calls exit(), and the status
// it picks (0 for "restarted") says nothing about the test that was running.
// Any exit() while tests run therefore fails, naming the test it cut short.
// Exits that skip the atexit handlers (_exit, a signal) are caught outside
// the process by the CTest launcher (run_gtest).

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool g_tests_running = false;

void fail_exit_during_tests() {
    // A death test's child ends by exiting on purpose; its parent judges it.
    if (!g_tests_running || testing::internal::InDeathTestChild()) return;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    fflush(stdout);
    fprintf(stderr,
            "\n[  FAILED  ] %s.%s: the process exited in the middle of the test "
            "(a crash or reset outside a device run, or exit() from the code under test)\n",
            test != nullptr ? test->test_suite_name() : "?", test != nullptr ? test->name() : "?");
    fflush(stderr);
    _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::atexit(fail_exit_during_tests);
    g_tests_running = true;
    const int status = RUN_ALL_TESTS();
    g_tests_running = false;
    return status;
}
