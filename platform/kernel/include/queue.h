// Queues; semaphores and mutexes are queues of a special type (semphr.h).
#pragma once
#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares one handle type for item queues, semaphores and mutexes, told apart by the type byte
// given at creation. Callers supply the control block, and item storage where items have a size,
// then send and receive with a tick limit from tasks or through the FromISR calls from interrupt
// handlers. The macros in semphr.h expand to these same functions, so a changed signature here
// reaches the semaphore users too.
typedef struct QueueDefinition* QueueHandle_t;

#define queueQUEUE_TYPE_BASE               ((uint8_t)0U)
#define queueQUEUE_TYPE_MUTEX              ((uint8_t)1U)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2U)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE   ((uint8_t)3U)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX    ((uint8_t)4U)

#define queueSEND_TO_BACK  ((BaseType_t)0)
#define queueSEND_TO_FRONT ((BaseType_t)1)
// Replaces the held item when the queue is full instead of waiting, so it is meant for queues of
// length 1.
#define queueOVERWRITE     ((BaseType_t)2)

// `storage` holds length * item_size bytes (may be NULL when item_size is 0).
QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* queue_block, uint8_t queue_type);
QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* queue_block);
// queue_type: queueQUEUE_TYPE_MUTEX or queueQUEUE_TYPE_RECURSIVE_MUTEX. Mutexes inherit priority.
QueueHandle_t xQueueCreateMutexStatic(uint8_t queue_type, StaticQueue_t* queue_block);
void vQueueDelete(QueueHandle_t queue);

// pdTRUE on success, errQUEUE_FULL when the wait timed out.
BaseType_t xQueueGenericSend(QueueHandle_t queue, const void* item, TickType_t ticks_to_wait, BaseType_t position);
// Takes no wait time, since a handler cannot block: a full queue gives errQUEUE_FULL at once. Pass
// the woken flag to portYIELD_FROM_ISR at handler exit, or a woken higher-priority task waits for
// a later switch.
BaseType_t xQueueGenericSendFromISR(QueueHandle_t queue, const void* item, BaseType_t* higher_priority_task_woken,
                                    BaseType_t position);
// pdTRUE on success, errQUEUE_EMPTY when the wait timed out.
BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait);
BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer, BaseType_t* higher_priority_task_woken);
BaseType_t xQueueSemaphoreTake(QueueHandle_t queue, TickType_t ticks_to_wait);
BaseType_t xQueueGiveFromISR(QueueHandle_t queue, BaseType_t* higher_priority_task_woken);
// Nested takes by the holder are counted: three takes need three calls of xQueueGiveMutexRecursive
// before another task can get the mutex.
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t mutex, TickType_t ticks_to_wait);
BaseType_t xQueueGiveMutexRecursive(QueueHandle_t mutex);
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t mutex);
TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t mutex);
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue);
BaseType_t xQueueReset(QueueHandle_t queue);

#define xQueueSend(q, item, t) xQueueGenericSend((q), (item), (t), queueSEND_TO_BACK)
#define xQueueSendToBack(q, item, t) xQueueGenericSend((q), (item), (t), queueSEND_TO_BACK)
#define xQueueSendToFront(q, item, t) xQueueGenericSend((q), (item), (t), queueSEND_TO_FRONT)
#define xQueueSendFromISR(q, item, w) xQueueGenericSendFromISR((q), (item), (w), queueSEND_TO_BACK)
#define xQueueSendToBackFromISR(q, item, w) xQueueGenericSendFromISR((q), (item), (w), queueSEND_TO_BACK)

#ifdef __cplusplus
}
#endif
