// The wrappers as a YoraEventLoop sees them: which changes wake a subscribed
// loop (from threads and from interrupts), the stream buffer's trigger level,
// and the fatal misuse around subscriptions.
#include <algorithm>
#include <string>

#include "loop_fixture.h"
#include "model_irq.h"
#include "yora_message_queue.h"
#include "yora_semaphore.h"
#include "yora_stream_buffer.h"

namespace {

// Shared through globals because the callbacks and task bodies capture nothing. Each test assigns
// the ones it uses before its loop runs.
YoraEventLoop* g_loop;
YoraStreamBuffer* g_buffer;
YoraMessageQueue* g_queue;
YoraSemaphore* g_semaphore;

}  // namespace

using SyncLoopTest = LoopFixture;

// A send below the trigger level does not wake the loop; once it wakes, the
// In level holds for as long as any byte is left.
TEST_F(SyncLoopTest, StreamBufferWakesAtTheTriggerLevelThenStaysReadable) {
    helper_task("Writer", 10, [] {
        vTaskDelay(5);
        // One byte against a trigger level of 4: the loop sleeps on, so the journal has no read at
        // tick 5.
        yora_stream_buffer_send(g_buffer, "a", 1, 0);
        note_at("sent 1");
        vTaskDelay(5);
        // Noted before the send, since the loop may run before that call returns.
        note_at("sending 3");
        // 1 + 3 bytes reach the level of 4, and the loop wakes at tick 10 with the earlier "a"
        // still first in line.
        yora_stream_buffer_send(g_buffer, "bcd", 3, 0);
    });
    EXPECT_EQ(run_balanced([] {
                  g_loop = yora_event_loop_alloc();
                  g_buffer = yora_stream_buffer_alloc(16, 4);
                  yora_event_loop_subscribe_stream_buffer(
                      g_loop, g_buffer, YoraEventLoopEventIn,
                      [](YoraEventLoopObject*, void*) {
                          // Takes a single byte per call on purpose. The remaining 3, 2 and 1
                          // bytes are below the trigger level, yet the callback must be called
                          // again for each of them.
                          char c = 0;
                          EXPECT_EQ(yora_stream_buffer_receive(g_buffer, &c, 1, 0), 1u);
                          note_at(std::string("read ") + c);
                          if(c == 'd') yora_event_loop_stop(g_loop);
                      },
                      nullptr);
                  yora_event_loop_run(g_loop);
                  // The subscription has to end before the buffer is freed; freeing a subscribed
                  // object is fatal, as the misuse cases below show.
                  yora_event_loop_unsubscribe(g_loop, g_buffer);
                  yora_stream_buffer_free(g_buffer);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    EXPECT_EQ(journal(), (Journal{"sent 1@5", "sending 3@10", "read a@10", "read b@10", "read c@10", "read d@10"}));
}

// Each object tells its link from the interrupt that changed it.
TEST_F(SyncLoopTest, InterruptChangesWakeTheSubscribedLoop) {
    helper_task("Driver", 10, [] {
        vTaskDelay(7);
        in_isr([] {
            uint32_t value = 3;
            // Timeout 0 throughout, as an interrupt cannot wait. The three changes happen in one
            // interrupt, so the loop finds all three objects ready at tick 7.
            EXPECT_EQ(yora_message_queue_put(g_queue, &value, 0), YoraStatusOk);
            EXPECT_EQ(yora_semaphore_release(g_semaphore), YoraStatusOk);
            EXPECT_EQ(yora_stream_buffer_send(g_buffer, "zz", 2, 0), 2u);
        });
    });
    EXPECT_EQ(run_balanced([] {
                  // The line must be attached before the driver raises it at tick 7.
                  model_irq_attach();
                  g_loop = yora_event_loop_alloc();
                  g_queue = yora_message_queue_alloc(1, sizeof(uint32_t));
                  g_semaphore = yora_semaphore_alloc(1, 0);
                  // The trigger level of 2 equals the two bytes the interrupt sends; one byte less
                  // would leave the loop asleep.
                  g_buffer = yora_stream_buffer_alloc(8, 2);
                  static int handled;
                  // A static keeps its value between runs in one process, so it is reset here and
                  // not just initialized.
                  handled = 0;
                  auto done_one = [] {
                      // The loop ends after the third callback. An object that failed to wake it
                      // would leave the count at 2 and the loop running.
                      if(++handled == 3) yora_event_loop_stop(g_loop);
                  };
                  // Held in a static so that the callbacks can reach it without a capture, which a
                  // plain function pointer does not allow.
                  static void (*finish)() = done_one;
                  yora_event_loop_subscribe_message_queue(
                      g_loop, g_queue, YoraEventLoopEventIn,
                      [](YoraEventLoopObject*, void*) {
                          uint32_t value = 0;
                          // Each callback empties its object. A message left behind would keep the
                          // In level up, and a second call for the same object would be counted as
                          // another one's.
                          EXPECT_EQ(yora_message_queue_get(g_queue, &value, 0), YoraStatusOk);
                          note_at("queue " + std::to_string(value));
                          finish();
                      },
                      nullptr);
                  yora_event_loop_subscribe_semaphore(
                      g_loop, g_semaphore, YoraEventLoopEventIn,
                      [](YoraEventLoopObject*, void*) {
                          EXPECT_EQ(yora_semaphore_acquire(g_semaphore, 0), YoraStatusOk);
                          note_at("semaphore");
                          finish();
                      },
                      nullptr);
                  yora_event_loop_subscribe_stream_buffer(
                      g_loop, g_buffer, YoraEventLoopEventIn,
                      [](YoraEventLoopObject*, void*) {
                          // Zeroed and larger than the two bytes expected, so the text is
                          // terminated when it is appended to the note.
                          char out[4] = {};
                          EXPECT_EQ(yora_stream_buffer_receive(g_buffer, out, sizeof out, 0), 2u);
                          note_at(std::string("stream ") + out);
                          finish();
                      },
                      nullptr);
                  yora_event_loop_run(g_loop);
                  for(void* object : {(void*)g_queue, (void*)g_semaphore, (void*)g_buffer}) {
                      yora_event_loop_unsubscribe(g_loop, object);
                  }
                  yora_message_queue_free(g_queue);
                  yora_semaphore_free(g_semaphore);
                  yora_stream_buffer_free(g_buffer);
                  yora_event_loop_free(g_loop);
              }),
              SimKernelEndHalted);
    Journal seen = journal();
    // The order in which one wake-up serves the three objects is not under test, so the entries
    // are sorted before comparing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Journal{"queue 3@7", "semaphore@7", "stream zz@7"}));
}

// Misuse around subscriptions, through the loop tests' own misuse check.
void subscribe_in(YoraEventLoopObject* object, const YoraEventLoopContract* contract) {
    // The loop and its subscription are left in place, so the free that follows in each case meets
    // an object still in use. The contract is passed in, which lets one helper serve all three
    // object types.
    g_loop = yora_event_loop_alloc();
    yora_event_loop_object_subscribe(g_loop, object, contract, YoraEventLoopEventIn,
                                     [](YoraEventLoopObject*, void*) {}, nullptr);
}

// The first three cases free an object while it is subscribed. The last two call a contract
// directly: the Edge flag alone names neither In nor Out, so there is no level to report, and a
// null object has no link.
INSTANTIATE_TEST_SUITE_P(
    Wrappers, EventLoopMisuseTest,
    ::testing::Values(
        NamedCase{"FreeingASubscribedQueue",
                  [] {
                      YoraMessageQueue* q = yora_message_queue_alloc(1, 1);
                      subscribe_in(q, &yora_message_queue_event_loop_contract);
                      yora_message_queue_free(q);
                  }},
        NamedCase{"FreeingASubscribedSemaphore",
                  [] {
                      YoraSemaphore* s = yora_semaphore_alloc(1, 0);
                      subscribe_in(s, &yora_semaphore_event_loop_contract);
                      yora_semaphore_free(s);
                  }},
        NamedCase{"FreeingASubscribedStreamBuffer",
                  [] {
                      YoraStreamBuffer* b = yora_stream_buffer_alloc(4, 1);
                      subscribe_in(b, &yora_stream_buffer_event_loop_contract);
                      yora_stream_buffer_free(b);
                  }},
        NamedCase{"LevelOfNoDirection",
                  [] {
                      YoraSemaphore* s = yora_semaphore_alloc(1, 0);
                      yora_semaphore_event_loop_contract.get_level(s, YoraEventLoopEventFlagEdge);
                  }},
        NamedCase{"LinkOfNull", [] { yora_message_queue_event_loop_contract.get_link(nullptr); }}),
    case_name);
