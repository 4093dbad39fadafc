// Kernel software timers: callbacks on the timer task, restart, stop, and
// freeing while the timer task may still hold the timer.
#include "yora_timer.h"
#include "chip_core.h"
#include "kernel.h"
#include "loop_fixture.h"
#include "thread.h"

using YoraTimerTest = LoopFixture;

namespace {

YoraTimer* g_timer;

// Records the task name along with the tick, so the tests also check that callbacks run on the
// timer task and not on the thread that started the timer.
void note_fire(void* context) {
    note_at(std::string(static_cast<const char*>(context)) + " on " + pcTaskGetName(nullptr));
}

}  // namespace

// The wait of 350 ends halfway between the expiries at 300 and 400, so exactly three are expected.
// The 200 ticks after the stop cover 400 and 500, where a timer still running would add entries.
TEST_F(YoraTimerTest, PeriodicTimerFiresEveryPeriodOnTheTimerTaskUntilStopped) {
    EXPECT_EQ(run_balanced([&] {
                  YoraTimer* timer = yora_timer_alloc(note_fire, YoraTimerTypePeriodic, (void*)"periodic");
                  EXPECT_FALSE(yora_timer_is_running(timer));
                  EXPECT_EQ(yora_timer_start(timer, 100), YoraStatusOk);
                  yora_delay_tick(350);
                  EXPECT_TRUE(yora_timer_is_running(timer));
                  EXPECT_EQ(yora_timer_stop(timer), YoraStatusOk);
                  yora_delay_tick(200);
                  yora_timer_free(timer);
                  yora_delay_tick(1);  // the timer task releases it
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(),
              (Journal{"periodic on TimersSrv@100", "periodic on TimersSrv@200", "periodic on TimersSrv@300"}));
}

TEST_F(YoraTimerTest, StartingAgainCountsTheNewPeriodFromNow) {
    // The body ends right after the free, without a tick for the timer task to release the timer,
    // so the heap is not compared here.
    EXPECT_EQ(run_on_loop_thread([&] {
                  YoraTimer* timer = yora_timer_alloc(note_fire, YoraTimerTypeOnce, (void*)"once");
                  EXPECT_EQ(yora_timer_start(timer, 50), YoraStatusOk);
                  yora_delay_tick(30);
                  EXPECT_EQ(yora_timer_start(timer, 20), YoraStatusOk);
                  yora_delay_tick(100);
                  EXPECT_FALSE(yora_timer_is_running(timer));
                  yora_timer_free(timer);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"once on TimersSrv@50"}));
}

// The callback sleeps on the timer task, so the timer is freed while it runs.
struct FreeWhileFiring {
    const char* name;
    bool from_own_callback;
};

class YoraTimerFreeTest : public LoopFixture, public ::testing::WithParamInterface<FreeWhileFiring> {};

// The callback starts at tick 20 and sleeps until 30. The timer is freed in between, either by the
// callback itself at 20 or by the loop thread at 25. In both cases the callback must still finish,
// the periodic timer must not fire again, and its memory must be returned.
TEST_P(YoraTimerFreeTest, FreeWhileTheCallbackRunsIsSafe) {
    static bool from_own_callback;
    from_own_callback = GetParam().from_own_callback;
    EXPECT_EQ(run_balanced([&] {
                  g_timer = yora_timer_alloc(
                      [](void*) {
                          note_at("fire");
                          if(from_own_callback) yora_timer_free(g_timer);
                          yora_delay_tick(10);
                          note_at("callback done");
                      },
                      YoraTimerTypePeriodic, nullptr);
                  EXPECT_EQ(yora_timer_start(g_timer, 20), YoraStatusOk);
                  // Tick 25 falls inside the callback's sleep from 20 to 30.
                  yora_delay_tick(25);
                  if(!from_own_callback) yora_timer_free(g_timer);
                  // Long enough for the callback to end and the timer to be released before the
                  // heap is read, and for further expiries at 40, 60 and later to show up if the
                  // free did not stop them.
                  yora_delay_tick(100);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"fire@20", "callback done@30"}));
}

INSTANTIATE_TEST_SUITE_P(Callers, YoraTimerFreeTest,
                         ::testing::Values(FreeWhileFiring{"AnotherThread", false},
                                           FreeWhileFiring{"OwnCallback", true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// These bodies run on the loop thread like the other misuse tables, but need no event loop.
const NamedCase kYoraTimerMisuse[] = {
    {"NoCallback", [] { yora_timer_alloc(nullptr, YoraTimerTypeOnce, nullptr); }},
    {"PeriodOfForever", [] { yora_timer_start(yora_timer_alloc(note_fire, YoraTimerTypeOnce, nullptr), 0xFFFFFFFFu); }},
    {"InterruptsMasked",
     [] {
         YoraTimer* timer = yora_timer_alloc(note_fire, YoraTimerTypeOnce, nullptr);
         // Masked only after the allocation, so the start is the one call made in this state and
         // the one that must stop the system.
         chip_core_irq_disable();
         yora_timer_start(timer, 10);
     }},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(YoraTimer, EventLoopMisuseTest, ::testing::ValuesIn(kYoraTimerMisuse), case_name);
