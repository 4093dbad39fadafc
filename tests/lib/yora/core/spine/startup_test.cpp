// The start-up sequence with tables of the test's own: services preempt
// "Init" in table order, the hook thread leaves nothing behind, the banner.
#include <string>
#include <vector>

#include "applications.h"
#include "main.h"
#include "spine_fixture.h"
#include "yora_hal_host.h"

namespace {

// Shared by the services and the hook, so it holds the order in which they really ran; the test
// empties it before booting.
std::vector<std::string>& order() {
    static std::vector<std::string> v;
    return v;
}

int32_t service(const char* name) {
    // Runs until its first wait, before "Init" starts the next row.
    YORA_LOG_I("Svc", "%s runs", name);
    order().push_back(name);
    // Nothing in this test sets the flag, so the service stays blocked. It must not return, which
    // is fatal for a service thread, and with all threads blocked the run can end as quiet.
    yora_thread_flags_wait(1, YoraFlagWaitAny, YoraWaitForever);
    return 0;
}

size_t heap_free_before_hook = 0;
size_t heap_free_after_hook = 0;

void hook() {
    YORA_LOG_I("Svc", "hook runs");
    order().push_back("hook");
}

}  // namespace

extern "C" {
const CorvaneInternalApplication CORVANE_SERVICES[] = {
    {[](void*) { return service("Alpha"); }, "Alpha", "alpha", 4096, CorvaneInternalApplicationFlagDefault},
    {[](void*) { return service("Beta"); }, "Beta", "beta", 4096, CorvaneInternalApplicationFlagDefault},
    {[](void*) { return service("Gamma"); }, "Gamma", "gamma", 4096, CorvaneInternalApplicationFlagDefault},
};
// Kept by hand: a new row above needs this count raised, along with the "Starting 3 services" text
// and the order expected below.
const size_t CORVANE_SERVICES_COUNT = 3;
const CorvaneInternalOnStartHook CORVANE_ON_SYSTEM_START[] = {{hook, 4096}};
const size_t CORVANE_ON_SYSTEM_START_COUNT = 1;
}

TEST_F(SpineTest, ServicesPreemptInitInTableOrderThenHookThenComplete) {
    order().clear();
    set_debug_flag(true);   // Debug level shows "Starting service %s"
    // yora_device_main does the whole boot itself, so run() cannot be used and its kernel reset
    // and console capture are repeated here.
    sim_kernel_reset(nullptr);
    ConsoleModelConfig config{0, [](void* c, const uint8_t* d, size_t n) {
                                  static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
                              },
                              &console};
    console_model_configure(&config);
    yora_device_main();
    EXPECT_EQ(sim_kernel_end_reason(), SimKernelEndQuiet);

    std::string plain = spine_plain(console);
    const char* expected[] = {
        "I [Corvane] \r\n\tFirmware version:\tr1078 (RAM)\r\n\tBuild date:\t\t2026-11-16\r\n\tGit Commit:\t\tecac57d1 (0)\r\n",
        "I [Corvane] Boot mode 0\r\n",
        "I [SvcStartup] Starting 3 services\r\n",
        "D [SvcStartup] Starting service Alpha\r\nI [Svc] Alpha runs\r\n",
        "D [SvcStartup] Starting service Beta\r\nI [Svc] Beta runs\r\n",
        "D [SvcStartup] Starting service Gamma\r\nI [Svc] Gamma runs\r\n",
        "I [SvcStartup] Running 1 startup hooks\r\n",
        "I [Svc] hook runs\r\n",
        "I [Corvane] Startup complete\r\n",
    };
    size_t at = 0;
    for(const char* e : expected) {
        size_t found = plain.find(e, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << e;
        // The next search starts behind this match, so a line that is present but too early counts
        // as missing; unrelated lines in between are allowed.
        at = found + strlen(e);
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "hook"}));
}

TEST_F(SpineTest, HookThreadLeavesNothingBehind) {
    static const CorvaneInternalOnStartHook quick = {[] {}, 1024};
    run([] {
        // Warm up once: the first thread end may grow the kernel's own lists.
        run_startup_hook(&quick);
        // Gives the hook's thread time to end and be reclaimed before the heap is measured or the
        // next hook starts.
        yora_delay_ms(5);
        heap_free_before_hook = xPortGetFreeHeapSize();
        for(int i = 0; i < 3; i++) {
            run_startup_hook(&quick);
            yora_delay_ms(5);
        }
        heap_free_after_hook = xPortGetFreeHeapSize();
    });
    // Three more hooks ran between the two readings, so memory kept by any of them would show as a
    // lower second value.
    EXPECT_EQ(heap_free_after_hook, heap_free_before_hook);
}

TEST_F(SpineTest, BannerVariants) {
    static Version dirty;
    // Changing a copy leaves the built-in version as it was for the null lookups below.
    dirty = *version_get();
    dirty.build_is_dirty = true;
    run([] {
        corvane_print_version("Firmware", nullptr);
        corvane_print_version("Firmware", &dirty);
    });
    std::string plain = spine_plain(console);
    EXPECT_NE(plain.find("I [Corvane] No build info for Firmware\r\n"), std::string::npos);
    EXPECT_NE(plain.find("\tGit Commit:\t\tecac57d1 (0) (dirty)\r\n\tGit Branch:\t\t"), std::string::npos);
    EXPECT_STREQ(version_get_gitbranchnum(&dirty), "0");
    // For these getters null selects the built-in version, whereas corvane_print_version answers
    // null with its "No build info" line.
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
    EXPECT_STREQ(version_get_githash(nullptr), "ecac57d1");
    EXPECT_EQ(version_get_target(nullptr), 21);
}
