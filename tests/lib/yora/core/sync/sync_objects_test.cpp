// The five kernel-object wrappers under the simulated CPU: how each maps the
// kernel's answers to its statuses (timeout, resource, parameter, ISR), the
// objects' own rules (mutex recursion and ownership, semaphore counts, flag
// waits, the stream buffer's trigger level), their event-loop levels, and
// what changes when they are called from a model interrupt.
#include <cstring>
#include <string>

#include "chip_core.h"
#include "sync_fixture.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"
#include "yora_mutex.h"
#include "yora_semaphore.h"
#include "yora_stream_buffer.h"

namespace {

// Elapsed ticks of a call, to tell a wait that timed out from one that never waited.
template <typename Call>
auto timed(uint32_t& elapsed, Call call) {
    uint32_t start = xTaskGetTickCount();
    auto result = call();
    // Unsigned subtraction gives the right count even if the tick counter wraps during the call.
    elapsed = xTaskGetTickCount() - start;
    return result;
}

bool level(const YoraEventLoopContract& contract, void* object, YoraEventLoopEvent event) {
    return contract.get_level(object, event);
}

}  // namespace

// --- message queue -------------------------------------------------------------

using MessageQueueTest = SyncTest;

// One task is alone with the queue, so nobody can end a wait early: a call either returns at once
// or uses up its whole timeout. The two tables differ in the state of the queue they need.
TEST_F(MessageQueueTest, WaitingCallsMapToTimeoutResourceAndParameter) {
    thread("T", 5, [] {
        YoraMessageQueue* queue = yora_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t value = 7;
        uint32_t elapsed = 0;
        struct Case {
            const char* what;
            bool put;
            bool null_msg;
            uint32_t timeout;
            YoraStatus status;
            uint32_t waited;
        };
        // Run against an empty queue (gets) and then a full one (puts).
        const Case empty_cases[] = {
            {"get, empty, no wait", false, false, 0, YoraStatusErrorResource, 0},
            {"get, empty, 10 ticks", false, false, 10, YoraStatusErrorTimeout, 10},
            {"get, null message", false, true, 10, YoraStatusErrorParameter, 0},
        };
        const Case full_cases[] = {
            {"put, full, no wait", true, false, 0, YoraStatusErrorResource, 0},
            {"put, full, 10 ticks", true, false, 10, YoraStatusErrorTimeout, 10},
            {"put, null message", true, true, 0, YoraStatusErrorParameter, 0},
        };
        auto check = [&](const Case& c) {
            YoraStatus status = timed(elapsed, [&] {
                void* msg = c.null_msg ? nullptr : &value;
                return c.put ? yora_message_queue_put(queue, msg, c.timeout)
                             : yora_message_queue_get(queue, msg, c.timeout);
            });
            EXPECT_EQ(status, c.status) << c.what;
            EXPECT_EQ(elapsed, c.waited) << c.what;
        };
        for(const Case& c : empty_cases) check(c);
        EXPECT_EQ(yora_message_queue_put(queue, &value, 0), YoraStatusOk);
        // Waiting forever is harmless here: one of the two slots is still free, so the put returns
        // without blocking.
        EXPECT_EQ(yora_message_queue_put(queue, &value, YoraWaitForever), YoraStatusOk);
        for(const Case& c : full_cases) check(c);
        // Still 2, so none of the refused puts stored or displaced a message.
        EXPECT_EQ(yora_message_queue_get_count(queue), 2u);
        yora_message_queue_free(queue);
        done();
    });
    // done() ends the run as Halted. A crash or a body stuck in a wait ends it differently, so
    // this line also proves that the body reached its end.
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(MessageQueueTest, MessagesAreCopiedInOrderAndLevelsFollowTheCount) {
    thread("T", 5, [] {
        struct Msg {
            uint16_t id;
            char text[6];
        };
        YoraMessageQueue* queue = yora_message_queue_alloc(3, sizeof(Msg));
        const auto& contract = yora_message_queue_event_loop_contract;
        // In means there is a message to get, Out that there is room to put one. An empty queue
        // has just the second, a full one just the first.
        EXPECT_FALSE(level(contract, queue, YoraEventLoopEventIn));
        EXPECT_TRUE(level(contract, queue, YoraEventLoopEventOut));

        Msg a{1, "first"}, b{2, "next"};
        EXPECT_EQ(yora_message_queue_put(queue, &a, 0), YoraStatusOk);
        memset(&a, 0, sizeof a);  // the queue holds its own copy
        EXPECT_EQ(yora_message_queue_put(queue, &b, 0), YoraStatusOk);
        EXPECT_EQ(yora_message_queue_put(queue, &b, 0), YoraStatusOk);
        EXPECT_EQ(yora_message_queue_get_count(queue), 3u);
        EXPECT_EQ(yora_message_queue_get_space(queue), 0u);
        EXPECT_TRUE(level(contract, queue, YoraEventLoopEventIn));
        EXPECT_FALSE(level(contract, queue, YoraEventLoopEventOut));
        // The link must be the same object on each call, or a subscription made through one
        // pointer could not be found through the next.
        EXPECT_EQ(contract.get_link(queue), contract.get_link(queue));

        Msg out{};
        EXPECT_EQ(yora_message_queue_get(queue, &out, 0), YoraStatusOk);
        EXPECT_EQ(out.id, 1);
        EXPECT_STREQ(out.text, "first");
        EXPECT_EQ(yora_message_queue_get(queue, &out, 0), YoraStatusOk);
        EXPECT_EQ(out.id, 2);
        // Two of the three messages are out, so two slots are free again; the last one is the
        // second copy of b.
        EXPECT_EQ(yora_message_queue_get_space(queue), 2u);
        EXPECT_EQ(yora_message_queue_get(queue, &out, 0), YoraStatusOk);
        yora_message_queue_free(queue);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(MessageQueueTest, InterruptPutsWithoutWaitingAndWakesTheReaderOnExit) {
    static YoraMessageQueue* queue;
    // The higher priority lets this task run first: it creates the queue and blocks on it before
    // the driver uses it. The queue is static because the bodies capture nothing.
    thread("Reader", 8, [] {
        queue = yora_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t got = 0;
        EXPECT_EQ(yora_message_queue_get(queue, &got, YoraWaitForever), YoraStatusOk);
        note("reader got " + std::to_string(got));
    });
    thread("Driver", 4, [] {
        in_isr([] {
            uint32_t value = 42;
            // A non-zero timeout is refused and stores nothing.
            EXPECT_EQ(yora_message_queue_put(queue, &value, 5), YoraStatusErrorParameter);
            EXPECT_EQ(yora_message_queue_get_count(queue), 0u);
            // The refused get must leave value alone as well: the put below sends it, and the
            // reader expects 42.
            EXPECT_EQ(yora_message_queue_get(queue, &value, 5), YoraStatusErrorParameter);
            EXPECT_EQ(yora_message_queue_put(queue, &value, 0), YoraStatusOk);
            note("isr put");
        });
        note("driver resumed");

        // The reader's body has returned and its task is suspended, so nothing drains the queue
        // now. Two puts fill it and the third finds it full.
        in_isr([] {
            uint32_t value = 1;
            EXPECT_EQ(yora_message_queue_put(queue, &value, 0), YoraStatusOk);
            EXPECT_EQ(yora_message_queue_put(queue, &value, 0), YoraStatusOk);
            EXPECT_EQ(yora_message_queue_put(queue, &value, 0), YoraStatusErrorResource);  // full
            EXPECT_EQ(yora_message_queue_get_space(queue), 0u);
            EXPECT_EQ(yora_message_queue_get(queue, &value, 0), YoraStatusOk);
            EXPECT_EQ(yora_message_queue_get(queue, &value, 0), YoraStatusOk);
            EXPECT_EQ(yora_message_queue_get(queue, &value, 0), YoraStatusErrorResource);  // empty
            EXPECT_EQ(yora_message_queue_get_count(queue), 0u);
        });
        yora_message_queue_free(queue);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    // The reader (higher priority) ran on the way out of the interrupt,
    // before the interrupted driver's next statement.
    EXPECT_EQ(journal(), (Journal{"isr put", "reader got 42", "driver resumed"}));
}

TEST_F(MessageQueueTest, ZeroSizesAndCreatingFromAnInterruptAreFatal) {
    expect_fatal_call("zero messages", [] { yora_message_queue_alloc(0, 4); });
    expect_fatal_call("zero size", [] { yora_message_queue_alloc(4, 0); });
    expect_fatal_call("from an interrupt", [] { in_isr([] { yora_message_queue_alloc(1, 1); }); });
    // A thread that has masked interrupts is refused just like a handler. The enable call is not
    // reached, as the allocation stops the system.
    expect_fatal_call("interrupts masked", [] {
        chip_core_irq_disable();
        yora_message_queue_alloc(1, 1);
        chip_core_irq_enable();
    });
}

// --- mutex -----------------------------------------------------------------------

using MutexTest = SyncTest;

TEST_F(MutexTest, OwnershipAndRecursionByType) {
    struct Case {
        YoraMutexType type;
        YoraStatus second_acquire;  // by the owner, timeout 0
        int releases_ok;            // successful releases before Resource
    };
    static const Case cases[] = {
        {YoraMutexTypeNormal, YoraStatusErrorResource, 1},
        {YoraMutexTypeRecursive, YoraStatusOk, 2},
    };
    static const Case* current;
    // Each type gets its own kernel run, so SetUp is called again for each case. The pointer to
    // the current case is static because the task body captures nothing, and it stays valid since
    // run() returns before the loop moves on.
    for(const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SetUp();
        current = &c;
        thread("T", 5, [] {
            YoraMutex* mutex = yora_mutex_alloc(current->type);
            EXPECT_EQ(yora_mutex_get_owner(mutex), nullptr);
            EXPECT_EQ(yora_mutex_acquire(mutex, 0), YoraStatusOk);
            EXPECT_EQ(yora_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
            uint32_t elapsed = 0;
            // The owner asks again without waiting. A normal mutex counts as taken even for its
            // holder; a recursive one goes one level deeper.
            EXPECT_EQ(timed(elapsed, [&] { return yora_mutex_acquire(mutex, 0); }), current->second_acquire);
            // The recursive mutex was taken twice, so it needs two releases before the owner
            // becomes null. The normal one was taken once, its second acquire having failed.
            for(int i = 0; i < current->releases_ok; i++) EXPECT_EQ(yora_mutex_release(mutex), YoraStatusOk);
            EXPECT_EQ(yora_mutex_get_owner(mutex), nullptr);
            EXPECT_EQ(yora_mutex_release(mutex), YoraStatusErrorResource);  // not taken
            yora_mutex_free(mutex);
            done();
        });
        EXPECT_EQ(run(), SimKernelEndHalted);
    }
}

// The owner starts first by priority, takes the mutex twice and sleeps to tick 20. The other task
// times out at tick 5, then waits without limit. The release at 20 leaves one level held, so the
// mutex changes hands only at 40.
TEST_F(MutexTest, AnotherThreadWaitsUntilEveryLevelIsReleased) {
    static YoraMutex* mutex;
    thread("Owner", 5, [] {
        mutex = yora_mutex_alloc(YoraMutexTypeRecursive);
        EXPECT_EQ(yora_mutex_acquire(mutex, YoraWaitForever), YoraStatusOk);
        EXPECT_EQ(yora_mutex_acquire(mutex, YoraWaitForever), YoraStatusOk);
        yora_delay_tick(20);
        // Noted before the release, so the entry stands ahead of anything the release sets off.
        note("owner releases once@" + std::to_string(ticks()));
        EXPECT_EQ(yora_mutex_release(mutex), YoraStatusOk);
        yora_delay_tick(20);
        note("owner releases again@" + std::to_string(ticks()));
        EXPECT_EQ(yora_mutex_release(mutex), YoraStatusOk);
    });
    thread("Other", 4, [] {
        uint32_t elapsed = 0;
        EXPECT_EQ(timed(elapsed, [] { return yora_mutex_acquire(mutex, 5); }), YoraStatusErrorTimeout);
        EXPECT_EQ(elapsed, 5u);
        // Not the holder: the kernel refuses the release.
        EXPECT_EQ(yora_mutex_release(mutex), YoraStatusErrorResource);
        EXPECT_EQ(yora_mutex_acquire(mutex, YoraWaitForever), YoraStatusOk);
        note("other owns@" + std::to_string(ticks()));
        EXPECT_EQ(yora_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(yora_mutex_release(mutex), YoraStatusOk);
        // The last user frees the mutex; by now the owner has made its final release.
        yora_mutex_free(mutex);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"owner releases once@20", "owner releases again@40", "other owns@40"}));
}

TEST_F(MutexTest, InterruptGetsIsrStatusButMaySeeTheOwner) {
    thread("T", 5, [] {
        static YoraMutex* mutex;
        mutex = yora_mutex_alloc(YoraMutexTypeNormal);
        EXPECT_EQ(yora_mutex_acquire(mutex, 0), YoraStatusOk);
        static TaskHandle_t self;
        self = xTaskGetCurrentTaskHandle();
        in_isr([] {
            // Even a try with timeout 0 is refused, with the ISR status and not Resource: a mutex
            // belongs to a task, and an interrupt has none to own it.
            EXPECT_EQ(yora_mutex_acquire(mutex, 0), YoraStatusErrorISR);
            EXPECT_EQ(yora_mutex_release(mutex), YoraStatusErrorISR);
            EXPECT_EQ(yora_mutex_get_owner(mutex), self);
            note("isr done");
        });
        // The interrupt's release did not take the mutex away.
        EXPECT_EQ(yora_mutex_get_owner(mutex), self);
        EXPECT_EQ(yora_mutex_release(mutex), YoraStatusOk);
        yora_mutex_free(mutex);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(journal(), Journal{"isr done"});
}

TEST_F(MutexTest, UnknownTypeIsFatal) {
    // The message differs from the default "yora_check failed", so the text is passed explicitly.
    // The value 2 is neither the normal nor the recursive type.
    expect_fatal_call("type 2", [] { yora_mutex_alloc(static_cast<YoraMutexType>(2)); }, "Fatal Error");
}

// --- semaphore ---------------------------------------------------------------------

using SemaphoreTest = SyncTest;

TEST_F(SemaphoreTest, InitialCountDecidesWhetherTheFirstAcquireWaits) {
    struct Case {
        uint32_t max, initial;
        YoraStatus no_wait;   // first acquire, timeout 0
        YoraStatus waiting;   // next acquire, timeout 10
        uint32_t waited;
    };
    // With 3/2 both acquires succeed and nothing is waited for. With 1/1 the first takes the only
    // count, so the second waits its 10 ticks in vain. Starting from 0, both fail, each in the way
    // its timeout calls for.
    static const Case cases[] = {
        {1, 1, YoraStatusOk, YoraStatusErrorTimeout, 10},
        {1, 0, YoraStatusErrorResource, YoraStatusErrorTimeout, 10},
        {3, 2, YoraStatusOk, YoraStatusOk, 0},
        {3, 0, YoraStatusErrorResource, YoraStatusErrorTimeout, 10},
    };
    static const Case* current;
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.max) + "/" + std::to_string(c.initial));
        SetUp();
        current = &c;
        thread("T", 5, [] {
            YoraSemaphore* sem = yora_semaphore_alloc(current->max, current->initial);
            EXPECT_EQ(yora_semaphore_get_count(sem), current->initial);
            // Count and space add up to the maximum: 3/2 starts with a space of 1.
            EXPECT_EQ(yora_semaphore_get_space(sem), current->max - current->initial);
            EXPECT_EQ(yora_semaphore_acquire(sem, 0), current->no_wait);
            uint32_t elapsed = 0;
            EXPECT_EQ(timed(elapsed, [&] { return yora_semaphore_acquire(sem, 10); }), current->waiting);
            EXPECT_EQ(elapsed, current->waited);
            yora_semaphore_free(sem);
            done();
        });
        EXPECT_EQ(run(), SimKernelEndHalted);
    }
}

TEST_F(SemaphoreTest, CountStopsAtMaxAndLevelsFollowIt) {
    thread("T", 5, [] {
        YoraSemaphore* sem = yora_semaphore_alloc(3, 1);
        const auto& contract = yora_semaphore_event_loop_contract;
        // At 1 of 3 both levels hold at once: there is a count to take and room to give one back.
        // They part only at the ends, Out at 3 and In at 0.
        EXPECT_TRUE(level(contract, sem, YoraEventLoopEventIn));
        EXPECT_TRUE(level(contract, sem, YoraEventLoopEventOut));
        EXPECT_EQ(yora_semaphore_release(sem), YoraStatusOk);
        EXPECT_EQ(yora_semaphore_release(sem), YoraStatusOk);
        EXPECT_EQ(yora_semaphore_release(sem), YoraStatusErrorResource);
        // The refused third release must not push the count past the maximum.
        EXPECT_EQ(yora_semaphore_get_count(sem), 3u);
        EXPECT_EQ(yora_semaphore_get_space(sem), 0u);
        EXPECT_FALSE(level(contract, sem, YoraEventLoopEventOut));
        for(int i = 0; i < 3; i++) EXPECT_EQ(yora_semaphore_acquire(sem, 0), YoraStatusOk);
        EXPECT_FALSE(level(contract, sem, YoraEventLoopEventIn));

        // The same ceiling with a maximum of 1: it starts full, so its very first release is
        // refused.
        YoraSemaphore* single = yora_semaphore_alloc(1, 1);
        EXPECT_EQ(yora_semaphore_release(single), YoraStatusErrorResource);  // already given
        yora_semaphore_free(single);
        yora_semaphore_free(sem);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(SemaphoreTest, InterruptReleaseWakesTheWaiterOnExitAndAcquireNeverWaits) {
    static YoraSemaphore* sem;
    // Runs first because of its priority, so the semaphore exists and has a waiter by the time the
    // driver raises the interrupt.
    thread("Waiter", 8, [] {
        sem = yora_semaphore_alloc(2, 0);
        EXPECT_EQ(yora_semaphore_acquire(sem, YoraWaitForever), YoraStatusOk);
        note("waiter woke");
    });
    thread("Driver", 4, [] {
        in_isr([] {
            // The count is 0, so a plain try would report Resource, as the next line does.
            // Parameter shows that the non-zero timeout is rejected before the count matters.
            EXPECT_EQ(yora_semaphore_acquire(sem, 3), YoraStatusErrorParameter);
            EXPECT_EQ(yora_semaphore_acquire(sem, 0), YoraStatusErrorResource);
            EXPECT_EQ(yora_semaphore_release(sem), YoraStatusOk);
            note("isr released");
        });
        note("driver resumed");
        in_isr([] {
            // The waiter used up the earlier release, so the count is 0 again: two releases reach
            // the maximum of 2, the third is refused, and the acquire leaves 1.
            EXPECT_EQ(yora_semaphore_release(sem), YoraStatusOk);
            EXPECT_EQ(yora_semaphore_release(sem), YoraStatusOk);
            EXPECT_EQ(yora_semaphore_release(sem), YoraStatusErrorResource);
            EXPECT_EQ(yora_semaphore_get_count(sem), 2u);
            EXPECT_EQ(yora_semaphore_get_space(sem), 0u);
            EXPECT_EQ(yora_semaphore_acquire(sem, 0), YoraStatusOk);
        });
        // The interrupt's changes to the count are visible to the thread as soon as it continues.
        EXPECT_EQ(yora_semaphore_get_count(sem), 1u);
        yora_semaphore_free(sem);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"isr released", "waiter woke", "driver resumed"}));
}

TEST_F(SemaphoreTest, ImpossibleCountsAreFatal) {
    expect_fatal_call("max 0", [] { yora_semaphore_alloc(0, 0); });
    expect_fatal_call("initial above max", [] { yora_semaphore_alloc(2, 3); });
    // A maximum of 1 gets its own case beside the 2/3 one: the limit on the initial count holds
    // there too.
    expect_fatal_call("single-count given twice", [] { yora_semaphore_alloc(1, 2); });
}

// --- event flag ----------------------------------------------------------------------

using EventFlagTest = SyncTest;

TEST_F(EventFlagTest, WaitAnyAllAndNoClear) {
    struct Case {
        const char* what;
        uint32_t set;
        uint32_t wait;
        uint32_t options;
        uint32_t timeout;
        uint32_t result;
        uint32_t left;      // bits still set afterwards
        uint32_t waited;
    };
    // A successful wait returns the whole word from before the clearing, not just the bits asked
    // for: with 0x5 set and 0x1 waited for, the result is 0x5 and 0x4 stays. A failed wait clears
    // nothing, not even the bits that were there. Bit 23 is the highest one a caller may use.
    static const Case cases[] = {
        {"all, one missing, no wait", 0x1, 0x3, YoraFlagWaitAll, 0, YoraFlagErrorResource, 0x1, 0},
        {"all, one missing, 10 ticks", 0x1, 0x3, YoraFlagWaitAll, 10, YoraFlagErrorTimeout, 0x1, 10},
        {"any, one there", 0x1, 0x3, YoraFlagWaitAny, 0, 0x1, 0x0, 0},
        {"any clears only the waited bits", 0x5, 0x1, YoraFlagWaitAny, 0, 0x5, 0x4, 0},
        {"all there", 0x7, 0x3, YoraFlagWaitAll, 10, 0x7, 0x4, 0},
        {"all, no clear", 0x3, 0x3, YoraFlagWaitAll | YoraFlagNoClear, 0, 0x3, 0x3, 0},
        {"any, no clear", 0x2, 0x6, YoraFlagWaitAny | YoraFlagNoClear, 0, 0x2, 0x2, 0},
        {"any, none there, 10 ticks", 0x8, 0x3, YoraFlagWaitAny, 10, YoraFlagErrorTimeout, 0x8, 10},
        {"bit 23 is ours", 0x800000, 0x800000, YoraFlagWaitAll, 0, 0x800000, 0x0, 0},
    };
    thread("T", 5, [] {
        YoraEventFlag* flag = yora_event_flag_alloc();
        for(const Case& c : cases) {
            // Clears all 24 usable bits, since one flag object serves every case. A wider mask
            // would be fatal.
            yora_event_flag_clear(flag, 0xFFFFFF);
            // set returns the word after the change, which equals the bits just set because the
            // word was 0.
            EXPECT_EQ(yora_event_flag_set(flag, c.set), c.set) << c.what;
            uint32_t elapsed = 0;
            uint32_t result =
                timed(elapsed, [&] { return yora_event_flag_wait(flag, c.wait, c.options, c.timeout); });
            EXPECT_EQ(result, c.result) << c.what;
            EXPECT_EQ(elapsed, c.waited) << c.what;
            // Clearing no bits changes nothing and returns the word, which makes it a plain read.
            EXPECT_EQ(yora_event_flag_clear(flag, 0), c.left) << c.what;
        }
        yora_event_flag_free(flag);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(EventFlagTest, SetReturnsTheWordAfterAndClearTheWordBefore) {
    thread("T", 5, [] {
        YoraEventFlag* flag = yora_event_flag_alloc();
        // Traced: 0x10 set gives 0x10, adding 0x01 gives 0x11. The first clear returns that 0x11
        // and leaves 0x01; the second finds its bit already gone and returns 0x01 unchanged.
        EXPECT_EQ(yora_event_flag_set(flag, 0x10), 0x10u);
        EXPECT_EQ(yora_event_flag_set(flag, 0x01), 0x11u);
        EXPECT_EQ(yora_event_flag_clear(flag, 0x10), 0x11u);
        EXPECT_EQ(yora_event_flag_clear(flag, 0x10), 0x01u);
        yora_event_flag_free(flag);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(EventFlagTest, WaitForAllWakesOnlyWhenTheLastBitArrives) {
    static YoraEventFlag* flag;
    thread("Waiter", 8, [] {
        flag = yora_event_flag_alloc();
        // Waits for 0x6, bits 1 and 2 together. At tick 5 the word is 0x2 and the wait goes on. At
        // tick 10 adding 0x5 makes it 0x7, which holds both, and the result is the full 7.
        uint32_t result = yora_event_flag_wait(flag, 0x6, YoraFlagWaitAll, YoraWaitForever);
        note("waiter woke with " + std::to_string(result) + "@" + std::to_string(ticks()));
    });
    thread("Setter", 4, [] {
        yora_delay_tick(5);
        yora_event_flag_set(flag, 0x2);
        note("set 0x2");
        yora_delay_tick(5);
        yora_event_flag_set(flag, 0x5);
        // Comes after the waiter's entry: the waiter has the higher priority and runs before the
        // set call returns here.
        note("set 0x5");
        EXPECT_EQ(yora_event_flag_clear(flag, 0), 0x1u);  // the waited bits were cleared
        yora_event_flag_free(flag);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"set 0x2", "waiter woke with 7@10", "set 0x5"}));
}

// In an interrupt the change is handed to the kernel's timer task, so it
// lands when that task runs, not before the interrupted thread continues.
TEST_F(EventFlagTest, InterruptSetAndClearAreHandedToTheTimerTask) {
    static YoraEventFlag* flag;
    thread("Waiter", 8, [] {
        flag = yora_event_flag_alloc();
        // NoClear keeps the word at 0x5 after the wake-up, so the driver's later reads show the
        // interrupts' changes and not the waiter's.
        uint32_t result = yora_event_flag_wait(flag, 0x4, YoraFlagWaitAny | YoraFlagNoClear, YoraWaitForever);
        note("waiter woke with " + std::to_string(result));
    });
    thread("Driver", 4, [] {
        in_isr([] {
            // The word has not changed yet, so the call can report only what was asked for. The
            // driver's first read accordingly still sees 0.
            EXPECT_EQ(yora_event_flag_set(flag, 0x5), 0x5u);  // the requested bits, not the word
        });
        note("driver sees " + std::to_string(yora_event_flag_clear(flag, 0)));
        // Sleeping gives up the CPU. The timer task then sets the bits, and the waiter, with its
        // higher priority, notes its wake-up before the driver reads 5.
        yora_delay_tick(1);  // the timer task gets its turn
        note("driver sees " + std::to_string(yora_event_flag_clear(flag, 0)));

        in_isr([] {
            // Bit 0 leaves the word later as well: the first read after this interrupt still gives
            // 5, the one after the delay gives 4.
            EXPECT_EQ(yora_event_flag_clear(flag, 0x1), 0x5u);  // the word before
        });
        note("driver sees " + std::to_string(yora_event_flag_clear(flag, 0)));
        yora_delay_tick(1);
        note("driver sees " + std::to_string(yora_event_flag_clear(flag, 0)));
        yora_event_flag_free(flag);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"driver sees 0", "waiter woke with 5", "driver sees 5", "driver sees 5",
                                  "driver sees 4"}));
}

TEST_F(EventFlagTest, InterruptHandOverFailsWithResourceWhenTheTimerQueueIsFull) {
    static YoraEventFlag* flag;
    // Static so that the interrupt body can count without captures and the totals can be compared
    // after the run.
    static int handed_over;
    static int refused;
    thread("T", 5, [] {
        flag = yora_event_flag_alloc();
        handed_over = refused = 0;
        in_isr([] {
            // Twice as many requests as the queue holds, all within one interrupt, so the timer
            // task cannot drain it in between. The first half is accepted and the second half
            // refused. The remainder by 24 keeps each bit in the usable range.
            for(int i = 0; i < 2 * configTIMER_QUEUE_LENGTH; i++) {
                uint32_t result = yora_event_flag_set(flag, 1u << (i % 24));
                if(result == YoraFlagErrorResource) {
                    refused++;
                } else {
                    EXPECT_EQ(result, 1u << (i % 24));
                    handed_over++;
                }
            }
        });
        yora_delay_tick(1);
        // Every set the timer task took landed.
        EXPECT_EQ(yora_event_flag_clear(flag, 0), handed_over >= 24 ? 0xFFFFFFu : (1u << handed_over) - 1);
        yora_event_flag_free(flag);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(handed_over, configTIMER_QUEUE_LENGTH);
    EXPECT_EQ(refused, configTIMER_QUEUE_LENGTH);
}

TEST_F(EventFlagTest, KernelBitsAndWaitingInAnInterruptAreFatal) {
    // Callers own bits 0 to 23; the kernel keeps the top eight of the 32 for itself. Bit 24 is the
    // first one refused, bit 31 the last of the range.
    expect_fatal_call("set bit 24", [] { yora_event_flag_set(yora_event_flag_alloc(), 0x1000000); });
    expect_fatal_call("clear bit 24", [] { yora_event_flag_clear(yora_event_flag_alloc(), 0x1000000); });
    expect_fatal_call("wait bit 31",
                      [] { yora_event_flag_wait(yora_event_flag_alloc(), 0x80000000u, YoraFlagWaitAny, 0); });
    expect_fatal_call("wait in an interrupt", [] {
        static YoraEventFlag* flag;
        // Created in the thread, so the crash comes from the wait and not from an allocation in
        // the interrupt. A timeout of 0 does not make the wait acceptable there.
        flag = yora_event_flag_alloc();
        in_isr([] { yora_event_flag_wait(flag, 0x1, YoraFlagWaitAny, 0); });
    });
}

// --- stream buffer -----------------------------------------------------------------

using StreamBufferTest = SyncTest;

TEST_F(StreamBufferTest, SizeBytesAreUsableAndTimeoutsBound) {
    thread("T", 5, [] {
        YoraStreamBuffer* buffer = yora_stream_buffer_alloc(8, 1);
        const char data[] = "0123456789AB";
        // A send takes what fits: 8 of 12 bytes, and returns that number. The kernel's stream
        // buffer keeps one byte of its storage unused, so all 8 being usable means the wrapper
        // allows for it.
        EXPECT_EQ(yora_stream_buffer_send(buffer, data, 12, 0), 8u);
        EXPECT_EQ(yora_stream_buffer_bytes_available(buffer), 8u);
        uint32_t elapsed = 0;
        // Full, and no reader to make room: the send waits its 10 ticks and reports 0 bytes.
        EXPECT_EQ(timed(elapsed, [&] { return yora_stream_buffer_send(buffer, data, 1, 10); }), 0u);
        EXPECT_EQ(elapsed, 10u);

        char out[16] = {};
        EXPECT_EQ(yora_stream_buffer_receive(buffer, out, 5, 0), 5u);
        EXPECT_EQ(std::string(out), "01234");
        // Asks for 16 but returns the 3 that are left; a short read is not an error.
        EXPECT_EQ(yora_stream_buffer_receive(buffer, out, sizeof out, 0), 3u);
        EXPECT_EQ(timed(elapsed, [&] { return yora_stream_buffer_receive(buffer, out, 1, 10); }), 0u);
        EXPECT_EQ(elapsed, 10u);
        yora_stream_buffer_free(buffer);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(StreamBufferTest, BlockedReaderWakesAtTheTriggerLevelButTheInLevelHoldsForAnyByte) {
    static YoraStreamBuffer* buffer;
    thread("Reader", 8, [] {
        buffer = yora_stream_buffer_alloc(16, 4);
        char out[16] = {};
        // Asks for 16 bytes but is woken by 4, the trigger level. It does not wait for its own
        // buffer to fill.
        size_t got = yora_stream_buffer_receive(buffer, out, sizeof out, YoraWaitForever);
        note("reader got " + std::string(out, got) + "@" + std::to_string(ticks()));
    });
    thread("Writer", 4, [] {
        const auto& contract = yora_stream_buffer_event_loop_contract;
        EXPECT_FALSE(level(contract, buffer, YoraEventLoopEventIn));
        yora_delay_tick(3);
        // Two bytes at tick 3 leave the reader blocked; two more at tick 6 bring the total to 4.
        // The reader then runs before the writer can note "sent 4".
        yora_stream_buffer_send(buffer, "ab", 2, 0);
        note("sent 2");
        EXPECT_TRUE(level(contract, buffer, YoraEventLoopEventIn));  // below the trigger, still readable
        yora_delay_tick(3);
        yora_stream_buffer_send(buffer, "cd", 2, 0);
        note("sent 4");

        char one;
        // The reader is finished by now, so the byte stays for the writer. Reading it at once
        // shows that the trigger level holds back a blocked reader, not a call that finds data.
        yora_stream_buffer_send(buffer, "e", 1, 0);
        EXPECT_EQ(yora_stream_buffer_receive(buffer, &one, 1, 0), 1u);
        EXPECT_EQ(one, 'e');
        EXPECT_FALSE(level(contract, buffer, YoraEventLoopEventIn));
        EXPECT_TRUE(level(contract, buffer, YoraEventLoopEventOut));
        yora_stream_buffer_free(buffer);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"sent 2", "reader got abcd@6", "sent 4"}));
}

TEST_F(StreamBufferTest, InterruptSendIgnoresTheTimeoutAndWakesTheReaderOnExit) {
    static YoraStreamBuffer* buffer;
    thread("Reader", 8, [] {
        // Three bytes from the interrupt pass the trigger level of 2, so the reader wakes although
        // the buffer of 4 is not full.
        buffer = yora_stream_buffer_alloc(4, 2);
        char out[8] = {};
        size_t got = yora_stream_buffer_receive(buffer, out, sizeof out, YoraWaitForever);
        note("reader got " + std::string(out, got));
    });
    thread("Driver", 4, [] {
        in_isr([] {
            // Unlike the message queue, which refuses a non-zero timeout in an interrupt, the
            // stream buffer accepts even an endless one and does not wait.
            EXPECT_EQ(yora_stream_buffer_send(buffer, "xyz", 3, YoraWaitForever), 3u);
            note("isr sent");
        });
        note("driver resumed");
        in_isr([] {
            // The reader has emptied the buffer, so 4 of the 6 bytes fit and the rest is not sent.
            EXPECT_EQ(yora_stream_buffer_send(buffer, "123456", 6, 50), 4u);  // full: no waiting
            char out[8] = {};
            EXPECT_EQ(yora_stream_buffer_receive(buffer, out, sizeof out, 50), 4u);
            EXPECT_EQ(std::string(out), "1234");
            // Empty: returns 0 at once in spite of the timeout of 50.
            EXPECT_EQ(yora_stream_buffer_receive(buffer, out, sizeof out, 50), 0u);
        });
        yora_stream_buffer_free(buffer);
        done();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"isr sent", "reader got xyz", "driver resumed"}));
}

TEST_F(StreamBufferTest, ZeroSizeIsFatal) {
    // The trigger level of 1 is one that other tests here use, so the size is what stops the
    // system.
    expect_fatal_call("size 0", [] { yora_stream_buffer_alloc(0, 1); });
}
