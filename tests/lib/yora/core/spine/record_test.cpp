/*
 * Drives the record registry by name through create, open, close and destroy, with several threads
 * competing for the same name. Registry calls are made inside bodies handed to run(), because they
 * need a booted kernel; results leave through captured locals and are mostly compared after the
 * run has ended. Device ticks are the evidence for who waited and for how long, while the holder,
 * waiting and pending counts show what the registry still remembers.
 */
#include <cstring>
#include <string>

#include "record_i.h"
#include "spine_fixture.h"

namespace {
// Used just for their addresses, which tell one created object from another; the values are not
// read.
int object_a, object_b;

// A name the registry does not know is recorded as a failure but does not stop the body, which
// then goes on with zeroed counts.
YoraRecordCounts counts_of(const char* name) {
    YoraRecordCounts c{};
    EXPECT_TRUE(yora_record_get_counts(name, &c)) << name;
    return c;
}
}  // namespace

TEST_F(SpineTest, OpenBeforeCreateWaitsAndBothWaitersGetTheObject) {
    void* got[2] = {};
    uint32_t at[2] = {};
    uint32_t start = 0;  // the boot's own log lines take their time on the console line
    YoraRecordCounts after{};
    run([&] {
        start = yora_get_tick();
        YoraThread* waiters[2];
        for(int i = 0; i < 2; i++) {
            waiters[i] = spine_thread("Waiter", [&, i] {
                got[i] = yora_record_open("svc");
                at[i] = yora_get_tick();
                return 0;
            });
            yora_thread_start(waiters[i]);
        }
        // Thirty ticks let both waiters block first, so the create is what releases them and each
        // must return at start + 30.
        yora_delay_tick(30);
        EXPECT_EQ(counts_of("svc").waiting_count, 2);
        yora_record_create("svc", &object_a);
        for(YoraThread* w : waiters) {
            yora_thread_join(w);
            yora_thread_free(w);
        }
        // Neither waiter closes the record, so two holds are still counted although their threads
        // have been joined and freed.
        after = counts_of("svc");
    });
    EXPECT_EQ(got[0], &object_a);
    EXPECT_EQ(got[1], &object_a);
    EXPECT_EQ(at[0] - start, 30u);
    EXPECT_EQ(at[1] - start, 30u);
    EXPECT_EQ(after.holders_count, 2);
    EXPECT_EQ(after.waiting_count, 0);
}

TEST_F(SpineTest, OpenWithTimeout) {
    // Starts non-null, so a null afterwards must have come from the call itself.
    void* absent_now = &object_b;
    void* created_late = nullptr;
    void* never = &object_b;
    uint32_t never_took = 0;
    YoraRecordCounts absent{};
    run([&] {
        absent_now = yora_record_open_ex("absent", 0);
        // The name was asked for and not created, yet counts_of expects to find it; both counts
        // must be zero, as the failed open leaves neither a waiter nor a hold.
        absent = counts_of("absent");

        YoraThread* creator = spine_thread("Creator", [] {
            yora_delay_tick(50);
            yora_record_create("late", &object_a);
            return 0;
        });
        yora_thread_start(creator);
        created_late = yora_record_open_ex("late", 100);
        yora_thread_join(creator);
        yora_thread_free(creator);

        uint32_t start = yora_get_tick();
        never = yora_record_open_ex("never", 100);
        never_took = yora_get_tick() - start;
    });
    EXPECT_EQ(absent_now, nullptr);
    EXPECT_EQ(absent.waiting_count, 0);
    EXPECT_EQ(absent.holders_count, 0);
    EXPECT_EQ(created_late, &object_a);
    EXPECT_EQ(never, nullptr);
    EXPECT_GE(never_took, 100u);
    EXPECT_LE(never_took, 101u);
}

TEST_F(SpineTest, RegistryKeepsItsOwnCopyOfTheName) {
    void* got = nullptr;
    run([&] {
        char name[16];
        strcpy(name, "storage");
        yora_record_create(name, &object_a);
        // Had the registry kept the caller's pointer, its entry would now read "garbage" and the
        // zero-timeout open of "storage" would return null.
        strcpy(name, "garbage");
        got = yora_record_open_ex("storage", 0);
        yora_record_close("storage");
    });
    EXPECT_EQ(got, &object_a);
}

TEST_F(SpineTest, RecordMisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::function<void()> misuse;
        const char* text;
    } cases[] = {
        {[] {
             // One open and two closes: the create does not count as an open, so the second close
             // has nothing to give back.
             yora_record_create("r", &object_a);
             yora_record_open("r");
             yora_record_close("r");
             yora_record_close("r");
         },
         "Closed more times than opened"},
        {[] {
             yora_record_create("r", &object_a);
             yora_record_create("r", &object_b);
         },
         "yora_check failed"},
        {[] { yora_record_close("nobody"); }, "yora_check failed"},
        {[] { yora_record_create("r", nullptr); }, "yora_check failed"},
    };
    for(const Case& c : cases) {
        EXPECT_EXIT(run_and_exit(c.misuse), testing::ExitedWithCode(sim_kernel_exit_status(SimKernelEndRestarted)),
                    c.text);
    }
}

// The simulated device boots many times in one process: each boot's
// yora_init makes a fresh registry (and reclaim queue and log), so a name
// created by the last boot is unknown to the next and may be created again.
TEST_F(SpineTest, EachBootStartsWithAnEmptyRegistry) {
    void* seen[2] = {&object_b, &object_b};
    for(void*& got : seen) {
        run([&] {
            got = yora_record_open_ex("svc", 0);
            yora_record_create("svc", &object_a);
            // A thread that starts, ends and is joined in both boots makes the fresh reclaim queue
            // do real work.
            YoraThread* t = spine_thread("Ends", [] { return 0; });
            yora_thread_start(t);
            yora_thread_join(t);
            yora_thread_free(t);
        });
    }
    EXPECT_EQ(seen[0], nullptr);
    EXPECT_EQ(seen[1], nullptr);
}

// A withdrawn name: gone for new openers at once, the destroy waits for the
// holders' closes, openers already waiting get the object of the next create.
TEST_F(SpineTest, DestroyWaitsForTheHoldersAndTheNameCanBeCreatedAgain) {
    uint32_t destroy_returned_at = 0, closed_at = 0;
    void* during = &object_b;
    void* reopened = nullptr;
    bool absent = true, exists_after = true;
    YoraRecordCounts pending{}, after{};
    run([&] {
        absent = yora_record_destroy("never made");
        yora_record_create("svc", &object_a);
        EXPECT_EQ(yora_record_open("svc"), &object_a);
        YoraThread* holder = spine_thread("Holder", [&] {
            EXPECT_EQ(yora_record_open("svc"), &object_a);
            yora_delay_tick(40);
            // Read at about tick 40, just before this holder closes. Its hold belongs to the
            // withdrawn object, so it counts as pending and no longer as a holder.
            pending = counts_of("svc");
            closed_at = yora_get_tick();
            yora_record_close("svc");
            return 0;
        });
        yora_thread_start(holder);
        YoraThread* destroyer = spine_thread("Destroyer", [&] {
            yora_delay_tick(10);
            EXPECT_TRUE(yora_record_destroy("svc"));
            destroy_returned_at = yora_get_tick();
            return 0;
        });
        yora_thread_start(destroyer);
        yora_delay_tick(20);
        during = yora_record_open_ex("svc", 0);
        exists_after = yora_record_exists("svc");
        // This leaves "Holder" as the last one the destroy waits for, so the destroy must return
        // in the very tick of that close, at about 40 and not 20.
        yora_record_close("svc");   // the test's own open
        YoraThread* opener = spine_thread("Opener", [&] {
            reopened = yora_record_open("svc");
            return 0;
        });
        // The name is withdrawn by now, so this open blocks until object_b is created, five ticks
        // after the destroyer has been joined.
        yora_thread_start(opener);
        yora_thread_join(destroyer);
        yora_delay_tick(5);
        yora_record_create("svc", &object_b);
        for(YoraThread* t : {holder, destroyer, opener}) {
            yora_thread_join(t);
            yora_thread_free(t);
        }
        after = counts_of("svc");
    });
    EXPECT_FALSE(absent);
    EXPECT_EQ(during, nullptr);
    EXPECT_FALSE(exists_after);
    EXPECT_EQ(pending.pending_count, 1) << "the test's own open was closed by then";
    EXPECT_EQ(pending.holders_count, 0);
    EXPECT_EQ(destroy_returned_at, closed_at);
    EXPECT_EQ(reopened, &object_b);
    EXPECT_EQ(after.holders_count, 1);
    EXPECT_EQ(after.pending_count, 0);
    EXPECT_EQ(after.waiting_count, 0);
}
