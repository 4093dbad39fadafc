// Event-loop timers on the simulated CPU: requests applied at the loop's turn,
// ordering, skipped periods, zero intervals, requests that overtake an expiry.
#include "event_loop_timer.h"
#include "event_loop.h"
#include "kernel.h"
#include "loop_fixture.h"
#include "sim_device.h"
#include "thread.h"
#include "yora_message_queue.h"

using EventLoopTimerTest = LoopFixture;

namespace {

// Loop callbacks are passed as plain function pointers, so their lambdas cannot capture anything
// and reach the loop and the timer through these globals. Each test body assigns a pointer before
// a callback or helper reads it; the old value from an earlier test points to a dead object.
YoraEventLoop* g_loop;
YoraEventLoopTimer* g_timer;

// Gives the stop call the signature of a timer callback; the loop to stop must be passed as the
// context.
void stop_loop(void* loop) {
    yora_event_loop_stop(static_cast<YoraEventLoop*>(loop));
}

// Needs g_loop to be set already. The caller owns the returned timer and has to free it before the
// loop. The start is only a request, which the loop applies on its next turn, so several calls
// before yora_event_loop_run all count from the tick at which the loop begins.
YoraEventLoopTimer* once(YoraEventLoopTimerCallback callback, uint32_t ticks, void* context = nullptr) {
    YoraEventLoopTimer* timer = yora_event_loop_timer_alloc(g_loop, callback, YoraEventLoopTimerTypeOnce, context);
    yora_event_loop_timer_start(timer, ticks);
    return timer;
}

}  // namespace

// Blocked for three and a half periods, a periodic timer fires once, then
// keeps its phase; also across the wrap of the tick counter.
class EventLoopTimerBlockedTest : public LoopFixture, public ::testing::WithParamInterface<uint32_t> {};

// Started at tick 0 with period 100, the timer falls due at 100, 200 and 300 while the loop is
// busy until 350. The three expiries collapse into one call at 350, and the next stays on the old
// grid at 400 rather than moving to 450. The third call, at 500, stops the loop.
TEST_P(EventLoopTimerBlockedTest, PeriodicTimerSkipsTheMissedPeriods) {
    static int fired;
    // The static outlives a run and the test runs once per start tick, so without this reset the
    // second run would never see the count reach 3.
    fired = 0;
    EXPECT_EQ(
        run_balanced(
            [&] {
                g_loop = yora_event_loop_alloc();
                g_timer = yora_event_loop_timer_alloc(
                    g_loop,
                    [](void*) {
                        // The remaining time is read inside the callback, so the journal also
                        // checks that the next expiry is already set when the callback runs: 50
                        // ticks at 350, a full 100 at 400.
                        note_at("fire, next in " + std::to_string(yora_event_loop_timer_get_remaining_time(g_timer)));
                        if(++fired == 3) yora_event_loop_stop(g_loop);
                    },
                    YoraEventLoopTimerTypePeriodic, nullptr);
                yora_event_loop_timer_start(g_timer, 100);
                // Both the start and this busy call are waiting when the loop begins. The expected
                // phase of 100, 200, 300 holds only if the start is applied at tick 0, before the
                // busy call takes its 350 ticks.
                keep_busy_at_first_turn(g_loop, 350);
                yora_event_loop_run(g_loop);
                yora_event_loop_timer_free(g_timer);
                yora_event_loop_free(g_loop);
            },
            GetParam()),
        SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"fire, next in 50@350", "fire, next in 100@400", "fire, next in 100@500"}));
}

// 0xFFFFFF00 lies 256 ticks before the wrap, so the counter passes zero within the busy 350 ticks.
// The journal counts from the start of the run, which lets both cases share the same expected
// entries.
INSTANTIATE_TEST_SUITE_P(StartTicks, EventLoopTimerBlockedTest, ::testing::Values(0u, 0xFFFFFF00u));

// A callback may use its tick up to just short of the next edge; a timer due at
// that next tick still fires at it, however little of the tick was left.
class EventLoopTimerTickEdgeTest : public LoopFixture, public ::testing::WithParamInterface<SimTimeNs> {};

// A runs at tick 5 and uses up the tick until only left_of_tick nanoseconds remain; B is due at
// tick 6. If the loop, going back to sleep in that remainder, lost a tick, B would be noted at 7.
TEST_P(EventLoopTimerTickEdgeTest, TimerDueAtTheNextTickIsNotLate) {
    static SimTimeNs left_of_tick;
    left_of_tick = GetParam();
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  YoraEventLoopTimer* a = once(
                      [](void*) {
                          note_at("A");
                          SimTimeNs now = sim_time_now_ns();
                          // Rounds up to the next multiple of 1,000,000 ns, one tick. If A gets
                          // here at 5,000,300 ns the edge is 6,000,000, and with 50 ns to leave it
                          // spends 999,650 and ends at 5,999,950.
                          SimTimeNs edge = (now / 1000000 + 1) * 1000000;
                          // Skips the spending when the callback is already closer to the edge
                          // than asked, where the difference would drop below zero.
                          if(edge - now > left_of_tick) sim_time_spend_ns(edge - now - left_of_tick);
                      },
                      5);
                  YoraEventLoopTimer* b = once(
                      [](void*) {
                          note_at("B");
                          yora_event_loop_stop(g_loop);
                      },
                      6);
                  yora_event_loop_run(g_loop);
                  yora_event_loop_timer_free(a);
                  yora_event_loop_timer_free(b);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"A@5", "B@6"}));
}

// From a single nanosecond up to half a tick, with most values in the few hundred nanoseconds
// before the edge.
INSTANTIATE_TEST_SUITE_P(LeftOfTheTickNs, EventLoopTimerTickEdgeTest,
                         ::testing::Values(1, 50, 125, 150, 200, 250, 350, 500000));

// The loop is not running yet when these requests are made, so a later one replaces an earlier one
// on the same timer: start 50 then start 20 fires at 20, and start 10 then stop never fires.
TEST_F(EventLoopTimerTest, OnlyTheLastRequestBeforeTheLoopsTurnCounts) {
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  YoraEventLoopTimer* twice = yora_event_loop_timer_alloc(
                      g_loop, [](void*) { note_at("twice"); }, YoraEventLoopTimerTypeOnce, nullptr);
                  yora_event_loop_timer_start(twice, 50);
                  yora_event_loop_timer_start(twice, 20);
                  static YoraEventLoopTimer* stopped;
                  stopped = yora_event_loop_timer_alloc(
                      g_loop, [](void*) { note_at("stopped"); }, YoraEventLoopTimerTypeOnce, nullptr);
                  yora_event_loop_timer_start(stopped, 10);
                  yora_event_loop_timer_stop(stopped);
                  EXPECT_FALSE(yora_event_loop_timer_is_running(twice));  // nothing applied yet

                  g_timer = twice;
                  // Tick 60 is past both 10 and 50, so a replaced request that still took effect
                  // would have left its own entry in the journal before the loop stops.
                  YoraEventLoopTimer* check = once(
                      [](void*) {
                          // The one-shot timer fired at tick 20 and is idle by now, yet its
                          // interval still reads 20. The second half adds text only on failure,
                          // which then shows up in the journal comparison.
                          note("interval " + std::to_string(yora_event_loop_timer_get_interval(g_timer)) +
                               (yora_event_loop_timer_is_running(stopped) ? ", stopped one runs" : ""));
                          yora_event_loop_stop(g_loop);
                      },
                      60);
                  yora_event_loop_run(g_loop);
                  EXPECT_EQ(yora_event_loop_timer_get_remaining_time(twice), 0u);  // fired, not running

                  for(YoraEventLoopTimer* t : {twice, stopped, check}) yora_event_loop_timer_free(t);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"twice@20", "interval 20"}));
}

// A restart before the loop's turn restarts with the interval just asked for,
// not with the one applied before it (none, for a timer never run).
TEST_F(EventLoopTimerTest, RestartKeepsTheIntervalOfAStartNotYetApplied) {
    // Covers both states a restart can meet. The fresh timer has no applied interval, so its
    // restart must take the 20 of the waiting start. The other one has 30 applied and 50 waiting,
    // and must take the 50.
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  YoraEventLoopTimer* fresh = yora_event_loop_timer_alloc(
                      g_loop, [](void*) { note_at("fresh"); }, YoraEventLoopTimerTypeOnce, nullptr);
                  yora_event_loop_timer_start(fresh, 20);
                  yora_event_loop_timer_restart(fresh);
                  g_timer = once([](void*) { note_at("running"); }, 30);
                  YoraEventLoopTimer* changer = once(
                      [](void*) {
                          // Called at tick 10, the pair must give 10 + 50 = 60. A restart that
                          // used the applied interval of 30 would fire at 40 instead.
                          yora_event_loop_timer_start(g_timer, 50);
                          yora_event_loop_timer_restart(g_timer);
                      },
                      10);
                  // Stops the loop at 80, after both the right expiry at 60 and the wrong one at
                  // 40, so either would be visible in the journal.
                  YoraEventLoopTimer* stopper = once(stop_loop, 80, g_loop);
                  yora_event_loop_run(g_loop);
                  for(YoraEventLoopTimer* t : {fresh, g_timer, changer, stopper}) yora_event_loop_timer_free(t);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"fresh@20", "running@60"}));
}

// Both timers are due at tick 10 and a was started first. Since the loop fires one timer per turn,
// the message that a puts into the queue is handled before b gets its turn; firing both in one go
// would give a, b and no queue entry, because b stops the loop.
TEST_F(EventLoopTimerTest, TimersDueTogetherFireInStartOrderOnePerTurn) {
    static YoraMessageQueue* q;
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  q = yora_message_queue_alloc(4, sizeof(int));
                  yora_event_loop_subscribe_message_queue(
                      g_loop, q, YoraEventLoopEventIn,
                      [](YoraEventLoopObject* object, void*) {
                          int v;
                          // The loop hands over the subscribed object itself, here the queue, so
                          // it is cast back to its real type to take the message out.
                          yora_message_queue_get(static_cast<YoraMessageQueue*>(object), &v, 0);
                          note_at("queue");
                      },
                      nullptr);
                  // The first timer's work reaches the loop before the second timer fires.
                  YoraEventLoopTimer* a = once(
                      [](void*) {
                          note_at("a");
                          int v = 1;
                          yora_message_queue_put(q, &v, 0);
                      },
                      10);
                  YoraEventLoopTimer* b = once(
                      [](void*) {
                          note_at("b");
                          yora_event_loop_stop(g_loop);
                      },
                      10);
                  yora_event_loop_run(g_loop);
                  // The queue has to leave the loop before it is freed, and the loop goes last,
                  // after its timers.
                  yora_event_loop_unsubscribe(g_loop, q);
                  yora_message_queue_free(q);
                  yora_event_loop_timer_free(a);
                  yora_event_loop_timer_free(b);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"a@10", "queue@10", "b@10"}));
}

// A zero interval makes the timer due again at once, but it must not starve other sources. Each
// turn handles one message and then fires the timer, giving q1, z, q2, z; with the queue empty,
// the third z comes from the timer alone.
TEST_F(EventLoopTimerTest, ZeroIntervalPeriodicTimerFiresOnEveryTurn) {
    static int fired;
    fired = 0;
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  YoraMessageQueue* q = yora_message_queue_alloc(4, sizeof(int));
                  // The messages are put in before the subscription, so the loop also has to
                  // notice a queue that already holds something when it is subscribed.
                  for(int v : {1, 2}) yora_message_queue_put(q, &v, 0);
                  yora_event_loop_subscribe_message_queue(
                      g_loop, q, YoraEventLoopEventIn,
                      [](YoraEventLoopObject* object, void*) {
                          int v;
                          yora_message_queue_get(static_cast<YoraMessageQueue*>(object), &v, 0);
                          note("q" + std::to_string(v));
                      },
                      nullptr);
                  g_timer = yora_event_loop_timer_alloc(
                      g_loop,
                      [](void*) {
                          note("z");
                          if(++fired == 3) {
                              // Stops the timer from within its own callback, before the loop is
                              // stopped, so that it is no longer due when it is freed after the
                              // run.
                              yora_event_loop_timer_stop(g_timer);
                              yora_event_loop_stop(g_loop);
                          }
                      },
                      YoraEventLoopTimerTypePeriodic, nullptr);
                  yora_event_loop_timer_start(g_timer, 0);
                  yora_event_loop_run(g_loop);
                  yora_event_loop_unsubscribe(g_loop, q);
                  yora_message_queue_free(q);
                  yora_event_loop_timer_free(g_timer);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"q1", "z", "q2", "z", "z"}));
}

// A timer that fell due while the loop was busy, and was then restarted,
// stopped or freed by the busy callback, follows the request instead of
// firing for the stale expiry.
struct LateRequest {
    const char* name;
    // Restart, stop and free share this signature, so the request itself can be the test
    // parameter.
    void (*apply)(YoraEventLoopTimer* timer);
    Journal expected;
};

class EventLoopTimerLateRequestTest : public LoopFixture, public ::testing::WithParamInterface<LateRequest> {};

// The timer is due at tick 10, but the pended call holds the loop from 0 to 15 and only then makes
// its request. The expiry has passed without being handled, and the request must cancel it: a
// restart counts afresh from 15 and fires at 25, while stop and free leave the journal empty.
TEST_P(EventLoopTimerLateRequestTest, RequestWinsOverTheExpiry) {
    static const LateRequest* request;
    request = &GetParam();
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  g_timer = once([](void*) { note_at("fired"); }, 10);
                  yora_event_loop_pend_callback(
                      g_loop,
                      [](void*) {
                          yora_delay_tick(15);
                          request->apply(g_timer);
                      },
                      nullptr);
                  // Ends the run well after tick 25, so a stale or a restarted expiry has time to
                  // appear.
                  YoraEventLoopTimer* stopper = once(stop_loop, 40, g_loop);
                  yora_event_loop_run(g_loop);
                  // In the Free case the timer is already gone and a second free would be misuse;
                  // the other two requests leave it to be freed here.
                  if(request->apply != yora_event_loop_timer_free) yora_event_loop_timer_free(g_timer);
                  yora_event_loop_timer_free(stopper);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), request->expected);
}

INSTANTIATE_TEST_SUITE_P(Requests, EventLoopTimerLateRequestTest,
                         ::testing::Values(LateRequest{"Restart", yora_event_loop_timer_restart, {"fired@25"}},
                                           LateRequest{"Stop", yora_event_loop_timer_stop, {}},
                                           LateRequest{"Free", yora_event_loop_timer_free, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The timer is periodic, so after freeing itself at tick 5 it would be due again at 10 and 15 if
// the loop still knew it. The stopper at 20 leaves room for those entries, and run_balanced checks
// that the memory came back.
TEST_F(EventLoopTimerTest, TimerMayFreeItselfInItsCallback) {
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  g_timer = yora_event_loop_timer_alloc(
                      g_loop,
                      [](void*) {
                          note_at("fired");
                          yora_event_loop_timer_free(g_timer);
                      },
                      YoraEventLoopTimerTypePeriodic, nullptr);
                  EXPECT_EQ(yora_event_loop_timer_get_remaining_time(g_timer), 0u);  // never started
                  yora_event_loop_timer_start(g_timer, 5);
                  YoraEventLoopTimer* stopper = once(stop_loop, 20, g_loop);
                  yora_event_loop_run(g_loop);
                  yora_event_loop_timer_free(stopper);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"fired@5"}));
}

namespace {
// Misuse cases do not free this loop: the system is expected to stop inside the body, and the next
// run begins on a fresh kernel.
void with_loop() {
    g_loop = yora_event_loop_alloc();
}

// In each body the last call is the misuse and the ones before it are valid setup. A body that
// returns makes the test note "survived" and fail.
const NamedCase kTimerMisuse[] = {
    {"UnknownType",
     [] {
         with_loop();
         yora_event_loop_timer_alloc(
             g_loop, [](void*) {}, static_cast<YoraEventLoopTimerType>(2), nullptr);
     }},
    {"NoCallback",
     [] {
         with_loop();
         yora_event_loop_timer_alloc(g_loop, nullptr, YoraEventLoopTimerTypeOnce, nullptr);
     }},
    {"RequestAfterFree",
     [] {
         with_loop();
         YoraEventLoopTimer* timer = once([](void*) {}, 10);
         yora_event_loop_timer_free(timer);
         yora_event_loop_timer_start(timer, 10);
     }},
    {"FreeLoopWithRunningTimer",
     [] {
         with_loop();
         // The loop never runs here, so the start is still a waiting request when the loop is
         // freed; that alone must be enough to stop the system.
         once([](void*) {}, 10);
         yora_event_loop_free(g_loop);
     }},
};
}  // namespace

// The test body is in loop_fixture.cpp and shared by several tables; the first argument keeps the
// test names of this table apart from the others.
INSTANTIATE_TEST_SUITE_P(EventLoopTimer, EventLoopMisuseTest, ::testing::ValuesIn(kTimerMisuse), case_name);

// Uses run_on_loop_thread because the body never returns: run_balanced would compare its heap
// reading with one that was never taken.
TEST_F(EventLoopTimerTest, RequestFromAnotherThreadIsFatal) {
    helper_task("Intruder", YoraThreadPriorityHigh, [] {
        // The helper has a high priority and may run before the loop thread. The one tick of sleep
        // lets that thread create the timer and enter the loop, so g_timer is valid when it is
        // used.
        yora_delay_tick(1);
        yora_event_loop_timer_restart(g_timer);
        note("survived");
    });
    EXPECT_EQ(run_on_loop_thread([&] {
                  g_loop = yora_event_loop_alloc();
                  g_timer = once([](void*) {}, 100);
                  // Nothing stops this loop, so the run ends only through the crash report or the
                  // time limit.
                  yora_event_loop_run(g_loop);
              }),
              SimKernelEndRestarted);
    EXPECT_STREQ(crash_text(), "yora_check failed");
    EXPECT_TRUE(journal().empty());
}
