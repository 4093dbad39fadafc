// The event loop on the simulated CPU: level, edge and once subscriptions,
// deferred calls, custom events, the tick, stopping and running again, and
// the fatal checks.
#include <initializer_list>

#include "event_loop.h"
#include "event_loop_timer.h"
#include "kernel.h"
#include "loop_fixture.h"
#include "sim_device.h"
#include "thread.h"
#include "yora_message_queue.h"
#include "yora_semaphore.h"
#include "yora_stream_buffer.h"

using EventLoopTest = LoopFixture;

namespace {

// The loop under test. Most callbacks here are lambdas without captures, so they reach the loop
// through this global. A body sets it before it runs the loop.
YoraEventLoop* g_loop;
// How many take_one calls are left before the loop is stopped. The stop comes when the count
// reaches exactly 0, so a test that starts at -1 is not stopped by take_one.
int g_calls_left;

// Makes a queue that the caller has to free. It holds eight messages and the puts do not wait, so
// a ninth value would fail the expectation instead of blocking.
YoraMessageQueue* queue_with(std::initializer_list<int> values) {
    YoraMessageQueue* queue = yora_message_queue_alloc(8, sizeof(int));
    for(int value : values) EXPECT_EQ(yora_message_queue_put(queue, &value, 0), YoraStatusOk);
    return queue;
}

// Takes the oldest message without waiting. A callback that is called with nothing in the queue
// therefore shows up twice: the expectation fails, and the -1 goes into the journal.
int take(YoraEventLoopObject* object) {
    int value = -1;
    EXPECT_EQ(yora_message_queue_get(static_cast<YoraMessageQueue*>(object), &value, 0), YoraStatusOk);
    return value;
}

// Level callback: takes one message, notes it, stops the loop after the last expected call.
void take_one(YoraEventLoopObject* object, void* context) {
    note(std::string(static_cast<const char*>(context)) + ":" + std::to_string(take(object)));
    if(--g_calls_left == 0) yora_event_loop_stop(g_loop);
}

// Timer callback that gets its loop as the context, so it also works for a loop other than g_loop.
void stop_loop(void* loop) {
    yora_event_loop_stop(static_cast<YoraEventLoop*>(loop));
}

// Notes the whole set of events as one decimal number: bits 0x1 and 0x4 delivered together would
// read "custom:5".
void note_custom(uint32_t events, void*) {
    note("custom:" + std::to_string(events));
}

// Gives a run a fixed end, for tests whose callbacks do not stop the loop themselves. The loop is
// passed twice: once as the loop that serves the timer and once as the context for stop_loop. The
// caller frees the timer, before it frees the loop.
YoraEventLoopTimer* stop_after(YoraEventLoop* loop, uint32_t ticks) {
    YoraEventLoopTimer* timer = yora_event_loop_timer_alloc(loop, stop_loop, YoraEventLoopTimerTypeOnce, loop);
    yora_event_loop_timer_start(timer, ticks);
    return timer;
}

}  // namespace

// Four sources have work before the loop starts: two queues, a deferred call and a custom event.
// The journal then shows the order in which the loop serves them. Queue a gets one message
// handled, then the other three sources have their turn before a:2, although a still holds
// messages.
TEST_F(EventLoopTest, LevelSubscriptionTakesOneMessagePerTurnBehindOtherWork) {
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  YoraMessageQueue* a = queue_with({1, 2, 3});
                  YoraMessageQueue* b = queue_with({10, 20, 30});
                  // Three messages in each of two queues make six calls, so the loop stops just as
                  // both queues become empty.
                  g_calls_left = 6;
                  yora_event_loop_subscribe_message_queue(g_loop, a, YoraEventLoopEventIn, take_one, (void*)"a");
                  yora_event_loop_subscribe_message_queue(g_loop, b, YoraEventLoopEventIn, take_one, (void*)"b");
                  yora_event_loop_pend_callback(
                      g_loop, [](void*) { note("pending"); }, nullptr);
                  yora_event_loop_set_custom_event_callback(g_loop, note_custom, nullptr);
                  yora_event_loop_set_custom_event(g_loop, 2);

                  yora_event_loop_run(g_loop);

                  // Stopping the loop leaves the subscriptions in place, so both have to end
                  // before their queues are freed.
                  yora_event_loop_unsubscribe(g_loop, a);
                  yora_event_loop_unsubscribe(g_loop, b);
                  yora_message_queue_free(a);
                  yora_message_queue_free(b);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    // Messages already waiting are taken on the first turn, one per turn, and
    // each source goes to the back of the line after its call.
    EXPECT_EQ(journal(), (Journal{"a:1", "pending", "custom:2", "b:10", "a:2", "b:20", "a:3", "b:30"}));
}

// Queue a goes away in its first callback while it still holds 2 and 3. If the loop kept the
// subscription, it would call again for those messages, or touch a freed queue.
TEST_F(EventLoopTest, UnsubscribingInsideItsOwnCallbackEndsTheSubscriptionAtOnce) {
    static YoraMessageQueue* a;
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  a = queue_with({1, 2, 3});
                  YoraMessageQueue* b = queue_with({10, 20});
                  // One call from a and two from b. Calls for the rest of a would use up this
                  // count and push b:20 out of the journal.
                  g_calls_left = 3;
                  // The callback also frees the queue: the loop must not look at it again.
                  yora_event_loop_subscribe_message_queue(
                      g_loop, a, YoraEventLoopEventIn,
                      [](YoraEventLoopObject* object, void* context) {
                          // The order matters: the message is taken while the queue still exists,
                          // and the subscription ends before the queue is freed.
                          take_one(object, context);
                          yora_event_loop_unsubscribe(g_loop, object);
                          yora_message_queue_free(a);
                      },
                      (void*)"a");
                  yora_event_loop_subscribe_message_queue(g_loop, b, YoraEventLoopEventIn, take_one, (void*)"b");
                  yora_event_loop_run(g_loop);

                  yora_event_loop_unsubscribe(g_loop, b);
                  yora_message_queue_free(b);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    // The messages 2 and 3 are dropped together with their queue, and b carries on as if a had
    // never been there.
    EXPECT_EQ(journal(), (Journal{"a:1", "b:10", "b:20"}));
}

// A once subscription may be used up only by a call that finds data. The test first gives it a
// wake-up with nothing behind it, then two messages at tick 5, of which only the first may be
// handled.
TEST_F(EventLoopTest, OnceSubscriptionWaitsForRealDataAndEndsAfterOneCall) {
    static YoraMessageQueue* q;
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  q = yora_message_queue_alloc(4, sizeof(int));
                  yora_event_loop_subscribe_message_queue(
                      g_loop, q, static_cast<YoraEventLoopEvent>(YoraEventLoopEventIn | YoraEventLoopEventFlagOnce),
                      [](YoraEventLoopObject* object, void*) { note_at("once:" + std::to_string(take(object))); },
                      nullptr);
                  // Wakes the subscription, but the message is gone before the loop gets to it.
                  int value = 1;
                  // Putting and taking the message before the run leaves a wake-up for an empty
                  // queue. If that used up the single call, the callback's take would fail and
                  // note "once:-1@0".
                  yora_message_queue_put(q, &value, 0);
                  take(q);

                  YoraEventLoopTimer* feeder = yora_event_loop_timer_alloc(
                      g_loop,
                      [](void*) {
                          // Two messages at once: 7 uses up the subscription, and 8 is there to
                          // tempt a second call.
                          for(int v : {7, 8}) yora_message_queue_put(q, &v, 0);
                      },
                      YoraEventLoopTimerTypeOnce, nullptr);
                  yora_event_loop_timer_start(feeder, 5);
                  // Stopping at tick 10 leaves five ticks after the feeder in which a wrong second
                  // call would still be noted.
                  YoraEventLoopTimer* stopper = stop_after(g_loop, 10);
                  yora_event_loop_run(g_loop);

                  // The 8 is still in the queue, so the subscription did end after one call and
                  // not for lack of data.
                  EXPECT_EQ(yora_message_queue_get_count(q), 1u);
                  // Freeing a queue that is still subscribed would be fatal.
                  yora_message_queue_free(q);
                  yora_event_loop_timer_free(feeder);
                  yora_event_loop_timer_free(stopper);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"once:7@5"}));
}

// The callback deliberately takes nothing, so the queue stays readable for the whole run. A level
// subscription would be called over and over here, while the edge one may react only to the put at
// tick 5.
TEST_F(EventLoopTest, EdgeSubscriptionIsCalledPerWakeNotPerLevel) {
    static YoraMessageQueue* q;
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  // This message is in the queue before the subscription exists. A call for it
                  // would appear as "edge@0".
                  q = queue_with({1});
                  yora_event_loop_subscribe_message_queue(
                      g_loop, q, static_cast<YoraEventLoopEvent>(YoraEventLoopEventIn | YoraEventLoopEventFlagEdge),
                      [](YoraEventLoopObject*, void*) { note_at("edge"); }, nullptr);
                  YoraEventLoopTimer* feeder = yora_event_loop_timer_alloc(
                      g_loop,
                      [](void*) {
                          int v = 2;
                          yora_message_queue_put(q, &v, 0);
                      },
                      YoraEventLoopTimerTypeOnce, nullptr);
                  yora_event_loop_timer_start(feeder, 5);
                  // The queue holds two messages from tick 5 on, and the loop runs until tick 10.
                  // Further calls for the level alone would add entries in that time.
                  YoraEventLoopTimer* stopper = stop_after(g_loop, 10);
                  yora_event_loop_run(g_loop);

                  yora_event_loop_unsubscribe(g_loop, q);
                  yora_message_queue_free(q);
                  yora_event_loop_timer_free(feeder);
                  yora_event_loop_timer_free(stopper);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    // The message standing at subscription is no edge; the level staying true
    // after the call does not call again.
    EXPECT_EQ(journal(), (Journal{"edge@5"}));
}

// Each kind of object reaches the loop through its own contract: something
// already waiting calls the level callback on the first turn, and consuming it
// ends the calls.
namespace {
// Each body makes one kind of object with something already waiting, subscribes it to g_loop, runs
// the loop and cleans up. The test sets up the loop and the timer that ends the run. All bodies
// note the text "5", so one expected journal fits them all.
const NamedCase kObjectKinds[] = {
    {"MessageQueue",
     [] {
         YoraMessageQueue* queue = queue_with({5});
         yora_event_loop_subscribe_message_queue(
             g_loop, queue, YoraEventLoopEventIn,
             [](YoraEventLoopObject* object, void*) { note_at(std::to_string(take(object))); }, nullptr);
         yora_event_loop_run(g_loop);
         yora_event_loop_unsubscribe(g_loop, queue);
         yora_message_queue_free(queue);
     }},
    {"Semaphore",
     [] {
         // Nothing releases the semaphore in this case. The count it starts with is what calls the
         // callback, and acquiring that count ends the calls.
         YoraSemaphore* semaphore = yora_semaphore_alloc(2, 1);
         yora_event_loop_subscribe_semaphore(
             g_loop, semaphore, YoraEventLoopEventIn,
             [](YoraEventLoopObject* object, void*) {
                 EXPECT_EQ(yora_semaphore_acquire(static_cast<YoraSemaphore*>(object), 0), YoraStatusOk);
                 // A semaphore carries no value to read back, so the shared text is written out
                 // here.
                 note_at("5");
             },
             nullptr);
         yora_event_loop_run(g_loop);
         yora_event_loop_unsubscribe(g_loop, semaphore);
         yora_semaphore_free(semaphore);
     }},
    {"StreamBuffer",
     [] {
         YoraStreamBuffer* buffer = yora_stream_buffer_alloc(16, 1);
         // Sends the single character without its terminating zero, so receiving one byte in the
         // callback empties the buffer again.
         yora_stream_buffer_send(buffer, "5", 1, 0);
         yora_event_loop_subscribe_stream_buffer(
             g_loop, buffer, YoraEventLoopEventIn,
             [](YoraEventLoopObject* object, void*) {
                 char c = 0;
                 EXPECT_EQ(yora_stream_buffer_receive(static_cast<YoraStreamBuffer*>(object), &c, 1, 0), 1u);
                 note_at(std::string(1, c));
             },
             nullptr);
         yora_event_loop_run(g_loop);
         yora_event_loop_unsubscribe(g_loop, buffer);
         yora_stream_buffer_free(buffer);
     }},
};
}  // namespace

class EventLoopObjectKindTest : public LoopFixture, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(EventLoopObjectKindTest, WaitingDataIsHandledOnTheFirstTurnAndOnlyOnce) {
    // The lambda for the loop thread captures nothing, so the chosen body is handed over in a
    // static, which is set anew for each parameter.
    static void (*body)();
    body = GetParam().body;
    EXPECT_EQ(run_balanced([] {
                  g_loop = yora_event_loop_alloc();
                  // Armed before the body because the body runs the loop and returns only when it
                  // stops. None of the object callbacks stop it.
                  YoraEventLoopTimer* stopper = stop_after(g_loop, 10);
                  body();
                  yora_event_loop_timer_free(stopper);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    // The call comes at tick 0, before any time has passed. A second call before the stop at tick
    // 10 would add another entry.
    EXPECT_EQ(journal(), (Journal{"5@0"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventLoopObjectKindTest, ::testing::ValuesIn(kObjectKinds), case_name);

// Interrupts only wake the loop; the callbacks still run on the loop's thread.
constexpr uint32_t kTestIrq = 9;

// One interrupt feeds the loop in two ways, by a queue message and by a custom event. Both
// callbacks note the name of the task they run on, which has to be the loop's thread and not the
// interrupt.
TEST_F(EventLoopTest, InterruptWakesTheLoopThroughAQueueAndACustomEvent) {
    static YoraMessageQueue* q;
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  q = yora_message_queue_alloc(4, sizeof(int));
                  yora_event_loop_subscribe_message_queue(
                      g_loop, q, YoraEventLoopEventIn,
                      [](YoraEventLoopObject* object, void*) {
                          // With a null handle, pcTaskGetName gives the name of the calling task.
                          note_at("queue:" + std::to_string(take(object)) + " on " + pcTaskGetName(nullptr));
                      },
                      nullptr);
                  yora_event_loop_set_custom_event_callback(
                      g_loop,
                      [](uint32_t events, void*) {
                          note_at("custom:" + std::to_string(events) + " on " + pcTaskGetName(nullptr));
                          // The stop belongs in the custom event callback because that one is
                          // expected last. Stopping in the queue callback could end the run before
                          // the event is delivered.
                          yora_event_loop_stop(g_loop);
                      },
                      nullptr);
                  // The handler runs in interrupt context, where waiting is not possible, so the
                  // put has a timeout of 0. The queue has room for four messages and is empty at
                  // this point.
                  sim_irq_attach(kTestIrq, "TEST_IRQ", [] {
                      int v = 42;
                      EXPECT_EQ(yora_message_queue_put(q, &v, 0), YoraStatusOk);
                      yora_event_loop_set_custom_event(g_loop, 8);
                  });
                  // The journal expects both callbacks at tick 7, so one million units of this
                  // time make one tick. Until then the loop has nothing to do and sleeps.
                  sim_event_schedule(
                      7 * 1000 * 1000, [](void*) { sim_irq_raise(kTestIrq); }, nullptr);
                  yora_event_loop_run(g_loop);
                  yora_event_loop_unsubscribe(g_loop, q);
                  yora_message_queue_free(q);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"queue:42 on Loop@7", "custom:8 on Loop@7"}));
}

// A run that is stopped in the same wake-up as some work arrived leaves the
// work queued; the next run must pick it up instead of sleeping on it.
namespace {
YoraMessageQueue* g_work_queue;
YoraEventLoopTimer* g_work_timer;

// The shared end of all four kinds of leftover work. It stops the run that did the work, which has
// to be the second one.
void work_done() {
    note("work");
    yora_event_loop_stop(g_loop);
}

// Each body leaves one kind of work for the loop. It is called from a deferred call inside the
// first run, just before that run is stopped.
const NamedCase kLeftoverWork[] = {
    {"WaitingSubscription",
     [] {
         int v = 1;
         yora_message_queue_put(g_work_queue, &v, 0);
     }},
    {"TimerRequest", [] { yora_event_loop_timer_start(g_work_timer, 0); }},
    {"DeferredCall",
     [] {
         yora_event_loop_pend_callback(
             g_loop, [](void*) { work_done(); }, nullptr);
     }},
    {"CustomEvent", [] { yora_event_loop_set_custom_event(g_loop, 1); }},
};
}  // namespace

class EventLoopLeftoverTest : public LoopFixture, public ::testing::WithParamInterface<NamedCase> {};

// The first run queues work and stops in the same callback. The work must neither be done before
// that run returns nor be forgotten. If the second run slept on it, nothing would wake the loop
// again and the last two entries would be missing.
TEST_P(EventLoopLeftoverTest, WorkQueuedWithTheStopIsDoneByTheNextRun) {
    static void (*queue_work)();
    queue_work = GetParam().body;
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  g_work_queue = yora_message_queue_alloc(4, sizeof(int));
                  // The receivers for all four kinds are set up in every case, but only the one
                  // whose work was queued gets called.
                  yora_event_loop_subscribe_message_queue(
                      g_loop, g_work_queue, YoraEventLoopEventIn,
                      [](YoraEventLoopObject* object, void*) {
                          take(object);
                          work_done();
                      },
                      nullptr);
                  g_work_timer = yora_event_loop_timer_alloc(
                      g_loop, [](void*) { work_done(); }, YoraEventLoopTimerTypeOnce, nullptr);
                  yora_event_loop_set_custom_event_callback(
                      g_loop, [](uint32_t, void*) { work_done(); }, nullptr);

                  yora_event_loop_pend_callback(
                      g_loop,
                      [](void*) {
                          note("first run");
                          // Queued before the stop, so the loop already knows of the work when it
                          // is told to end.
                          queue_work();
                          yora_event_loop_stop(g_loop);
                      },
                      nullptr);
                  yora_event_loop_run(g_loop);
                  note("stopped");
                  yora_event_loop_run(g_loop);
                  note("stopped");

                  yora_event_loop_unsubscribe(g_loop, g_work_queue);
                  yora_message_queue_free(g_work_queue);
                  yora_event_loop_timer_free(g_work_timer);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    // "work" between the two "stopped" entries shows which run did it. Work done too early would
    // stand before the first "stopped".
    EXPECT_EQ(journal(), (Journal{"first run", "stopped", "work", "stopped"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventLoopLeftoverTest, ::testing::ValuesIn(kLeftoverWork), case_name);

// A stop that arrives in the middle of a callback lets that callback finish, and the run ends
// before any further work. The custom event set just before the stop is kept and delivered by the
// next run.
TEST_F(EventLoopTest, StopFromAnotherThreadEndsTheRunAfterTheCallbackInProgress) {
    helper_task("Stopper", YoraThreadPriorityHigh, [] {
        // Waiting five ticks gives the loop's thread time to create g_loop and to enter the long
        // deferred call, which lasts until tick 10.
        yora_delay_tick(5);
        note_at("stop");
        yora_event_loop_set_custom_event(g_loop, 4);
        yora_event_loop_stop(g_loop);
    });
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  yora_event_loop_set_custom_event_callback(
                      g_loop,
                      [](uint32_t events, void*) {
                          note_at("custom:" + std::to_string(events));
                          yora_event_loop_stop(g_loop);
                      },
                      nullptr);
                  yora_event_loop_pend_callback(
                      g_loop,
                      [](void*) {
                          // Sleeping inside the callback keeps the loop busy from tick 0 to tick
                          // 10, so the stop at tick 5 finds it in the middle of a call.
                          yora_delay_tick(10);
                          note_at("busy done");
                      },
                      nullptr);
                  yora_event_loop_run(g_loop);
                  note_at("returned");
                  // This run finds event 4 waiting, and the event's callback stops it. That is why
                  // custom:4 stands after "returned" in the journal, still at tick 10.
                  yora_event_loop_run(g_loop);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"stop@5", "busy done@10", "returned@10", "custom:4@10"}));
}

TEST_F(EventLoopTest, CustomEventsSetBeforeTheCallbackArriveTogetherOnceItIsSet) {
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  // Nobody is listening yet, so both bits have to be kept. When the callback
                  // appears at tick 3 it gets 0x1 | 0x4 = 5 in one call, not two calls with 1 and
                  // 4.
                  yora_event_loop_set_custom_event(g_loop, 0x1);
                  yora_event_loop_set_custom_event(g_loop, 0x4);
                  YoraEventLoopTimer* late = yora_event_loop_timer_alloc(
                      g_loop,
                      [](void*) {
                          yora_event_loop_set_custom_event_callback(
                              g_loop,
                              [](uint32_t events, void*) {
                                  note_at("custom:" + std::to_string(events));
                                  yora_event_loop_stop(g_loop);
                              },
                              nullptr);
                      },
                      YoraEventLoopTimerTypeOnce, nullptr);
                  // The callback is set while the loop is already running. Setting it has to
                  // deliver the waiting bits, because no new event is raised afterwards.
                  yora_event_loop_timer_start(late, 3);
                  yora_event_loop_run(g_loop);
                  yora_event_loop_timer_free(late);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"custom:5@3"}));
}

// A deferred call that queues itself again must not keep the loop from its other work. Queue a
// gets a turn between p1 and p2, and after its second message only the deferred calls are left.
TEST_F(EventLoopTest, DeferredCallQueuedByADeferredCallWaitsForTheNextTurn) {
    static int rounds;
    // The static outlives the test body, so it is set back here in case the test is repeated in
    // one process.
    rounds = 0;
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  YoraMessageQueue* a = queue_with({1, 2});
                  // Counting down from -1 gives -2 and -3 and does not reach 0, so the loop is
                  // stopped by the third round and not by take_one.
                  g_calls_left = -1;
                  yora_event_loop_subscribe_message_queue(g_loop, a, YoraEventLoopEventIn, take_one, (void*)"a");
                  // Static so that the lambda can name itself without capturing anything, as the
                  // plain callback type requires.
                  static YoraEventLoopPendingCallback again = [](void*) {
                      note("p" + std::to_string(++rounds));
                      if(rounds < 3) {
                          yora_event_loop_pend_callback(g_loop, again, nullptr);
                      } else {
                          yora_event_loop_stop(g_loop);
                      }
                  };
                  yora_event_loop_pend_callback(g_loop, again, nullptr);
                  yora_event_loop_run(g_loop);
                  yora_event_loop_unsubscribe(g_loop, a);
                  yora_message_queue_free(a);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"a:1", "p1", "a:2", "p2", "p3"}));
}

// The subscribed queue is empty when the loop is freed, and that is allowed. Freeing the loop
// while a subscription has work waiting is fatal instead, as the misuse case
// FreeWithAWaitingSubscription expects.
TEST_F(EventLoopTest, FreeingTheLoopCutsLooseItsRemainingSubscriptions) {
    EXPECT_EQ(run_balanced([&] {
                  YoraEventLoop* loop = yora_event_loop_alloc();
                  YoraMessageQueue* q = yora_message_queue_alloc(4, sizeof(int));
                  yora_event_loop_subscribe_message_queue(
                      loop, q, YoraEventLoopEventIn, [](YoraEventLoopObject*, void*) { note("called"); }, nullptr);
                  yora_event_loop_free(loop);
                  // The queue no longer points at the freed loop: a put wakes nobody,
                  // and the queue counts as unsubscribed.
                  int v = 1;
                  EXPECT_EQ(yora_message_queue_put(q, &v, 0), YoraStatusOk);
                  yora_message_queue_free(q);
              }),
              SimKernelEndHalted);
    EXPECT_TRUE(journal().empty());
}

// A tick that falls late is followed by a quicker one, also across the wrap
// of the tick counter.
class EventLoopTickTest : public LoopFixture, public ::testing::WithParamInterface<uint32_t> {};

// With an interval of 8 the first tick is due at 8, but the loop is busy until 13. The next one
// comes at 16, only three ticks later, and then at 24. Counting anew from the late call would give
// 21 and 29.
TEST_P(EventLoopTickTest, LateTickKeepsThePhase) {
    static int ticks;
    // The count is static and the test runs once per start value, so it has to begin at 0 each
    // time.
    ticks = 0;
    EXPECT_EQ(run_balanced(
                  [&] {
                      g_loop = yora_event_loop_alloc();
                      yora_event_loop_tick_set(
                          g_loop, 8,
                          [](void*) {
                              note_at("tick");
                              if(++ticks == 3) yora_event_loop_stop(g_loop);
                          },
                          nullptr);
                      // Keeps the loop busy past the first tick.
                      keep_busy_at_first_turn(g_loop, 13);
                      yora_event_loop_run(g_loop);
                      yora_event_loop_free(g_loop);
                  },
                  GetParam()),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"tick@13", "tick@16", "tick@24"}));
}

// The second start value is 12 ticks before the counter wraps. The first tick is due at
// 0xFFFFFFFC, before the wrap, and is handled 13 ticks after the start, when the counter reads 1.
// The journal has to be the same as for a start at 0.
INSTANTIATE_TEST_SUITE_P(StartTicks, EventLoopTickTest, ::testing::Values(0u, 0xFFFFFFF4u));

namespace {
YoraMessageQueue* g_queue;
// A valid callback that does nothing, so a misuse case that passes it fails for its own mistake
// and not for a missing callback.
void ignore_event(YoraEventLoopObject*, void*) {}

// Common start of the misuse cases. They have no cleanup at the end because they are meant to stop
// at a fatal check.
void with_loop_and_queue() {
    g_loop = yora_event_loop_alloc();
    g_queue = yora_message_queue_alloc(4, sizeof(int));
}

// Each body sets up a valid loop and queue and then breaks one rule of the event loop, in its last
// step or in a callback run by that step.
const NamedCase kLoopMisuse[] = {
    {"SubscribeTwice",
     [] {
         with_loop_and_queue();
         yora_event_loop_subscribe_message_queue(g_loop, g_queue, YoraEventLoopEventIn, ignore_event, nullptr);
         // Asks for the other direction than the first call. An object takes one subscription in
         // total, not one per direction.
         yora_event_loop_subscribe_message_queue(g_loop, g_queue, YoraEventLoopEventOut, ignore_event, nullptr);
     }},
    {"SubscribeWithoutDirection",
     [] {
         with_loop_and_queue();
         // The edge flag says how to call, not what to wait for. Without In or Out there is
         // nothing to subscribe to.
         yora_event_loop_subscribe_message_queue(g_loop, g_queue, YoraEventLoopEventFlagEdge, ignore_event, nullptr);
     }},
    {"SubscribeWithoutCallback",
     [] {
         with_loop_and_queue();
         yora_event_loop_subscribe_message_queue(g_loop, g_queue, YoraEventLoopEventIn, nullptr, nullptr);
     }},
    {"UnsubscribeUnknownObject",
     [] {
         with_loop_and_queue();
         yora_event_loop_unsubscribe(g_loop, g_queue);
     }},
    {"TickWithoutInterval",
     [] {
         with_loop_and_queue();
         yora_event_loop_tick_set(
             g_loop, 0, [](void*) {}, nullptr);
     }},
    {"FreeWhileRunning",
     [] {
         with_loop_and_queue();
         // The free has to happen inside a callback, because that is when the loop is running.
         yora_event_loop_pend_callback(
             g_loop, [](void*) { yora_event_loop_free(g_loop); }, nullptr);
         yora_event_loop_run(g_loop);
     }},
    {"FreeWithAWaitingSubscription",
     [] {
         with_loop_and_queue();
         int v = 1;
         // The message is there before the subscription, so the subscription already has work
         // waiting when the loop is freed.
         yora_message_queue_put(g_queue, &v, 0);
         yora_event_loop_subscribe_message_queue(g_loop, g_queue, YoraEventLoopEventIn, ignore_event, nullptr);
         yora_event_loop_free(g_loop);
     }},
    {"RunInsideRun",
     [] {
         with_loop_and_queue();
         // The inner run is started from a callback of the outer one, on the same thread.
         yora_event_loop_pend_callback(
             g_loop, [](void*) { yora_event_loop_run(g_loop); }, nullptr);
         yora_event_loop_run(g_loop);
     }},
    {"NotifyWithoutDirection",
     [] {
         with_loop_and_queue();
         YoraEventLoopLink link{};
         yora_event_loop_link_notify(&link, static_cast<YoraEventLoopEvent>(YoraEventLoopEventMask));
     }},
};
}  // namespace

INSTANTIATE_TEST_SUITE_P(EventLoop, EventLoopMisuseTest, ::testing::ValuesIn(kLoopMisuse), case_name);

// Setting the tick is reserved for the thread that owns the loop. The interval and the callback
// are valid here, so the calling thread is the only thing wrong.
TEST_F(EventLoopTest, OwnerOnlyCallFromAnotherThreadIsFatal) {
    helper_task("Intruder", YoraThreadPriorityHigh, [] {
        // One tick is enough for the loop's thread to create g_loop and go to sleep in its run.
        yora_delay_tick(1);
        yora_event_loop_tick_set(
            g_loop, 10, [](void*) {}, nullptr);
        note("survived");
    });
    // Nothing stops this loop, so the run can end only through the failed check. The body needs no
    // cleanup because it does not get past the run.
    EXPECT_EQ(run_on_loop_thread([&] {
                  g_loop = yora_event_loop_alloc();
                  yora_event_loop_run(g_loop);
              }),
              SimKernelEndRestarted);
    EXPECT_STREQ(crash_text(), "yora_check failed");
    EXPECT_TRUE(journal().empty());
}

TEST_F(EventLoopTest, AllocOutsideAYoraThreadIsFatal) {
    // The helper is a plain task and not a Yora thread, so the loop has no thread to belong to.
    helper_task("PlainTask", YoraThreadPriorityHigh, [] {
        yora_event_loop_alloc();
        note("survived");
    });
    // The loop's thread only sleeps here, which leaves the helper as the one that fails the check.
    EXPECT_EQ(run_on_loop_thread([] { yora_delay_tick(10); }), SimKernelEndRestarted);
    EXPECT_STREQ(crash_text(), "yora_check failed");
    EXPECT_TRUE(journal().empty());
}

// The loop answers the thread's exit signal while it is installed, and takes
// its callback off the thread when it is freed.
TEST_F(EventLoopTest, ExitSignalStopsTheLoopThatInstalledItself) {
    EXPECT_EQ(run_balanced([] {
                  YoraThread* thread = yora_thread_get_current();
                  g_loop = yora_event_loop_alloc();
                  EXPECT_EQ(yora_thread_get_signal_callback(thread), yora_event_loop_signal_callback);
                  YoraEventLoop* second = yora_event_loop_alloc();  // finds the first one's callback in place

                  // A signal other than the exit signal is reported as not handled. The run
                  // further down shows that it did not stop the loop either.
                  EXPECT_FALSE(yora_event_loop_signal_callback(1, nullptr, g_loop));
                  yora_event_loop_pend_callback(
                      g_loop,
                      [](void*) {
                          note("running");
                          // Sent from inside a callback, so the loop is known to be running. The
                          // result says the signal was handled, and the run ends after this call.
                          EXPECT_TRUE(yora_event_loop_signal_callback(YoraSignalExit, nullptr, g_loop));
                      },
                      nullptr);
                  yora_event_loop_run(g_loop);
                  note("stopped");

                  // The second loop did not install the callback, so freeing it must leave the
                  // first loop's callback on the thread. Only freeing the first loop clears it.
                  yora_event_loop_free(second);
                  EXPECT_EQ(yora_thread_get_signal_callback(thread), yora_event_loop_signal_callback);
                  yora_event_loop_free(g_loop);
                  EXPECT_EQ(yora_thread_get_signal_callback(thread), nullptr);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"running", "stopped"}));
}

// The callback hears of events, never of an empty set: a raise without bits
// (a set of 0, or a raise that comes after its bits were taken) calls nothing.
TEST_F(EventLoopTest, CustomCallbackNeverSeesAnEmptySet) {
    EXPECT_EQ(run_balanced([&] {
                  g_loop = yora_event_loop_alloc();
                  yora_event_loop_set_custom_event_callback(
                      g_loop,
                      [](uint32_t events, void*) {
                          // A call with an empty set would show up as "custom:0".
                          note("custom:" + std::to_string(events));
                          yora_event_loop_set_custom_event(g_loop, 0);   // raised again, nothing to take
                      },
                      nullptr);
                  yora_event_loop_set_custom_event(g_loop, 4);
                  // Raises a real event after the empty one, to show that the empty raise did not
                  // leave the loop deaf to later events.
                  YoraEventLoopTimer* later = yora_event_loop_timer_alloc(
                      g_loop, [](void*) { yora_event_loop_set_custom_event(g_loop, 1); },
                      YoraEventLoopTimerTypeOnce, nullptr);
                  yora_event_loop_timer_start(later, 2);
                  // By tick 4 both real events have been handled and each callback has raised an
                  // empty set, so a wrong call for either one would have been noted.
                  YoraEventLoopTimer* stop = stop_after(g_loop, 4);
                  yora_event_loop_run(g_loop);
                  yora_event_loop_timer_free(later);
                  yora_event_loop_timer_free(stop);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"custom:4", "custom:1"}));
}
