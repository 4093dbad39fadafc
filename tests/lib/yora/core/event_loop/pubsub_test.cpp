// Publish/subscribe: fan-out order, the publisher's thread, and misuse.
#include "pubsub.h"
#include "kernel.h"
#include "loop_fixture.h"
#include "thread.h"

using PubSubTest = LoopFixture;

namespace {

YoraPubSub* g_hub;

// Context and message must both be C strings. The entry names the task that runs the callback, as
// in "b:one on Publisher".
void note_message(const void* message, void* context) {
    note(std::string(static_cast<const char*>(context)) + ":" + static_cast<const char*>(message) + " on " +
         pcTaskGetName(nullptr));
}

}  // namespace

// At tick 1 the helper publishes "one" while both are subscribed, so b, the newer, is called
// before a, on the helper's thread. At tick 5 the loop thread removes b, and "two" reaches only a.
// "nobody" and "three" go out with no subscriber and must leave no entry.
TEST_F(PubSubTest, PublishCallsNewestSubscriberFirstOnThePublishersThread) {
    helper_task("Publisher", YoraThreadPriorityNormal, [] {
        // Gives the loop thread time to create the hub and subscribe both callbacks before it is
        // used.
        yora_delay_tick(1);
        yora_pubsub_publish(g_hub, "one");
    });
    EXPECT_EQ(run_balanced([&] {
                  g_hub = yora_pubsub_alloc();
                  yora_pubsub_publish(g_hub, "nobody");
                  YoraPubSubSubscription* a = yora_pubsub_subscribe(g_hub, note_message, (void*)"a");
                  YoraPubSubSubscription* b = yora_pubsub_subscribe(g_hub, note_message, (void*)"b");
                  yora_delay_tick(5);
                  yora_pubsub_unsubscribe(g_hub, b);
                  yora_pubsub_publish(g_hub, "two");
                  yora_pubsub_unsubscribe(g_hub, a);
                  yora_pubsub_publish(g_hub, "three");
                  yora_pubsub_free(g_hub);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"b:one on Publisher", "a:one on Publisher", "a:two on Loop"}));
}

namespace {

void with_hub() {
    g_hub = yora_pubsub_alloc();
}

// Each body breaks one rule with its last call and never frees the hub, since the run should end
// there.
const NamedCase kPubSubMisuse[] = {
    {"UnsubscribeTwice",
     [] {
         with_hub();
         YoraPubSubSubscription* s = yora_pubsub_subscribe(g_hub, note_message, (void*)"a");
         yora_pubsub_unsubscribe(g_hub, s);
         // The handle went invalid with the first call; using it again must stop the system.
         yora_pubsub_unsubscribe(g_hub, s);
     }},
    {"NoCallback",
     [] {
         with_hub();
         yora_pubsub_subscribe(g_hub, nullptr, nullptr);
     }},
    {"FreeWithASubscriber",
     [] {
         with_hub();
         yora_pubsub_subscribe(g_hub, note_message, (void*)"a");
         yora_pubsub_free(g_hub);
     }},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(PubSub, EventLoopMisuseTest, ::testing::ValuesIn(kPubSubMisuse), case_name);
