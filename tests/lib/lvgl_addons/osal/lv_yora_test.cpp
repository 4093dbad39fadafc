// The toolkit's OS layer on the simulated CPU: threads at the mapped
// priorities, the one-shot signal that keeps a signal given before its
// wait, the normal mutex, and the refusal to delete threads.
#include <gtest/gtest.h>

#include <string>

#include "device_run.h"
#include "kernel.h"
#include "lv_yora.h"
#include "task.h"
#include "thread.h"

namespace {

// What a started thread found out about itself, for the test thread to compare.
struct Seen {
    bool ran = false;
    std::string name;
    unsigned priority = 0;
    void* user_data = nullptr;
};

Seen seen;
// Runs on the new thread. Passing nullptr to uxTaskPriorityGet asks for the calling task's own
// priority, so this is the priority really in force, not the one requested.
void record(void* user_data) {
    seen.ran = true;
    seen.name = yora_thread_get_name(yora_thread_get_current_id());
    seen.priority = uxTaskPriorityGet(nullptr);
    seen.user_data = user_data;
}

}  // namespace

TEST(LvYora, ThreadsRunOnCoreThreadsAtTheMappedPriority) {
    const struct {
        lv_thread_prio_t prio;
        unsigned priority;
    } cases[] = {
        {LV_THREAD_PRIO_LOWEST, YoraThreadPriorityLowest}, {LV_THREAD_PRIO_LOW, YoraThreadPriorityLow},
        {LV_THREAD_PRIO_MID, YoraThreadPriorityNormal},    {LV_THREAD_PRIO_HIGH, YoraThreadPriorityHigh},
        {LV_THREAD_PRIO_HIGHEST, YoraThreadPriorityHighest},
    };
    device_run([&] {
        for(const auto& c : cases) {
            EXPECT_EQ(lv_prio_map(c.prio), c.priority);
            seen = {};
            // One static thread object serves all the cases in turn, so each thread has to be
            // finished before the next starts.
            static lv_thread_t thread;
            // Only its address matters: it is new user data that the thread must hand back
            // unchanged.
            int token = 0;
            ASSERT_EQ(lv_thread_init(&thread, "swdraw", c.prio, record, 4096, &token), LV_RESULT_OK);
            // Each delay blocks the test thread, which lets threads of lower priority run. The
            // loop gives up after 100 rounds, so a thread that never starts fails the test instead
            // of hanging it.
            for(int i = 0; i < 100 && !seen.ran; i++) yora_delay_ms(1);
            ASSERT_TRUE(seen.ran) << c.prio;
            EXPECT_EQ(seen.name, "swdraw");
            EXPECT_EQ(seen.priority, c.priority) << c.prio;
            EXPECT_EQ(seen.user_data, &token);
            yora_delay_ms(10);  // the finished thread is reclaimed
        }
    });
}

namespace {

// Shared between the test and its waiting thread; woken counts the waits that have returned.
struct Waiter {
    lv_thread_sync_t* sync;
    int woken = 0;
};

// Waits exactly twice and then ends, so the test can release it one signal at a time.
void wait_twice(void* context) {
    auto* w = static_cast<Waiter*>(context);
    for(int i = 0; i < 2; i++) {
        EXPECT_EQ(lv_thread_sync_wait(w->sync), LV_RESULT_OK);
        w->woken++;
    }
}

}  // namespace

// A signal with nobody waiting is kept for the next wait; a second one
// before that wait is not counted again.
TEST(LvYora, ASignalBeforeTheWaitIsKeptOnce) {
    device_run([] {
        lv_thread_sync_t sync;
        ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        // An unchanged tick count after the wait shows that it did not block.
        const uint32_t before = yora_get_tick();
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        EXPECT_EQ(yora_get_tick(), before) << "the kept signal releases the wait at once";

        // Lives on the test's stack, so the thread must be done with it before the body returns;
        // the second wake-up below is its last.
        Waiter waiter{&sync};
        static lv_thread_t thread;
        lv_thread_init(&thread, "waiter", LV_THREAD_PRIO_HIGH, wait_twice, 4096, &waiter);
        // If the second early signal had been counted, the waiter would have come through once by
        // now.
        yora_delay_ms(50);
        EXPECT_EQ(waiter.woken, 0) << "the two early signals released only one wait";
        lv_thread_sync_signal(&sync);
        yora_delay_ms(5);
        EXPECT_EQ(waiter.woken, 1);
        lv_thread_sync_signal(&sync);
        yora_delay_ms(5);
        EXPECT_EQ(waiter.woken, 2);
        // By now both waits have returned, so nobody is blocked on the object being deleted.
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
    });
}

namespace {

struct Contender {
    lv_mutex_t* mutex;
    bool holds = false;
};

// Sets holds only after the lock is granted, so the flag stays false for as long as another thread
// has the mutex.
void take_and_give(void* context) {
    auto* c = static_cast<Contender*>(context);
    EXPECT_EQ(lv_mutex_lock(c->mutex), LV_RESULT_OK);
    c->holds = true;
    EXPECT_EQ(lv_mutex_unlock(c->mutex), LV_RESULT_OK);
}

}  // namespace

TEST(LvYora, TheMutexHoldsOtherThreadsOffUntilReleased) {
    device_run([] {
        lv_mutex_t mutex;
        ASSERT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        ASSERT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        Contender contender{&mutex};
        static lv_thread_t thread;
        lv_thread_init(&thread, "contender", LV_THREAD_PRIO_HIGH, take_and_give, 4096, &contender);
        // Time for the contender to start and block on the mutex, which this thread still holds.
        yora_delay_ms(20);
        EXPECT_FALSE(contender.holds);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        yora_delay_ms(5);
        EXPECT_TRUE(contender.holds);
        // Locking again works only because the contender gave the mutex back. The first unlock
        // then releases it fully, which leaves the second with nothing to release.
        ASSERT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID) << "an unlock it does not hold";
        EXPECT_EQ(lv_mutex_delete(&mutex), LV_RESULT_OK);
    });
}

TEST(LvYora, DeletingAThreadStopsTheSystem) {
    DeviceRunOptions options;
    options.expect = SimKernelEndRestarted;
    const DeviceRun run = device_run(
        [] {
            // A zeroed object that was never started is enough, because the delete call itself is
            // refused.
            lv_thread_t thread{};
            lv_thread_delete(&thread);
        },
        options);
    EXPECT_EQ(run.crash(), "[CRASH][Tester] YoraOsal: Cannot delete threads");
}
