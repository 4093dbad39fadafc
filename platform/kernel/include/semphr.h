// Semaphores and mutexes, built on queues.
#pragma once
#include "queue.h"

// Maps the semaphore and mutex calls onto the queue functions, so a semaphore handle is a queue
// handle. The count is the number of waiting messages: a give sends an empty item and a take
// removes one.
typedef QueueHandle_t SemaphoreHandle_t;

// One slot of zero bytes needs no item storage, hence the NULL. The semaphore starts empty, so a
// take before the first give has to wait.
#define xSemaphoreCreateBinaryStatic(block) \
    xQueueGenericCreateStatic(1, 0, NULL, (block), queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateCountingStatic(max, initial, block) xQueueCreateCountingSemaphoreStatic((max), (initial), (block))
#define xSemaphoreCreateMutexStatic(block) xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (block))
#define xSemaphoreCreateRecursiveMutexStatic(block) xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (block))
#define xSemaphoreTake(s, t) xQueueSemaphoreTake((s), (t))
// The wait is 0, so giving a semaphore already at its maximum fails at once.
#define xSemaphoreGive(s) xQueueGenericSend((s), NULL, 0, queueSEND_TO_BACK)
#define xSemaphoreTakeFromISR(s, w) xQueueReceiveFromISR((s), NULL, (w))
#define xSemaphoreGiveFromISR(s, w) xQueueGiveFromISR((s), (w))
#define xSemaphoreTakeRecursive(m, t) xQueueTakeMutexRecursive((m), (t))
#define xSemaphoreGiveRecursive(m) xQueueGiveMutexRecursive((m))
#define xSemaphoreGetMutexHolder(m) xQueueGetMutexHolder((m))
#define xSemaphoreGetMutexHolderFromISR(m) xQueueGetMutexHolderFromISR((m))
#define uxSemaphoreGetCount(s) uxQueueMessagesWaiting((s))
#define uxSemaphoreGetCountFromISR(s) uxQueueMessagesWaitingFromISR((s))
#define vSemaphoreDelete(s) vQueueDelete((s))
