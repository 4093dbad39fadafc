/*
 * Maps names to published objects and counts who uses them, with one mutex over the whole
 * registry. An entry comes into being at the first create or open of its name and is never
 * removed, so code may keep a pointer to it after unlocking. Openers block on the entry's event
 * flags outside the mutex, then look again under it, because the object may have been withdrawn in
 * between. Destroying moves the current holders to a pending count, and the last close wakes the
 * destroyer. The init call must come before all others.
 */
#include "record.h"
#include "record_i.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "thread.h"
#include "yora_event_flag.h"
#include "yora_mutex.h"

namespace {

constexpr uint32_t kFlagReady = 1U << 0;
// Set when the last pending holder of a withdrawn record has closed.
constexpr uint32_t kFlagReleased = 1U << 1;
constexpr uint16_t kCountMax = 0xFFFF;

// A non-null data marks the name as created. holders_count is nonzero only while it is,
// pending_count only after a withdrawal, and waiting_count covers every open in progress, even one
// that finds the object at once.
struct YoraRecordData {
    YoraThreadId owner;
    YoraEventFlag* flags;
    void* data;
    uint16_t holders_count;
    uint16_t pending_count;
    uint16_t waiting_count;
};

// The registry owns a copy of every name, so callers may pass names that do
// not outlive the call. Entries are separate allocations: a pointer to one
// stays valid for the life of the system.
struct YoraRecordEntry {
    char* name;
    YoraRecordData data;
    YoraRecordEntry* next;
};

struct YoraRecord {
    YoraMutex* mutex;
    YoraRecordEntry* records;
};

YoraRecord* yora_record = nullptr;

void yora_record_lock() {
    yora_check(yora_mutex_acquire(yora_record->mutex, YoraWaitForever) == YoraStatusOk);
}

void yora_record_unlock() {
    yora_check(yora_mutex_release(yora_record->mutex) == YoraStatusOk);
}

YoraRecordData* yora_record_get(const char* name) {
    for(YoraRecordEntry* entry = yora_record->records; entry; entry = entry->next) {
        if(strcmp(entry->name, name) == 0) return &entry->data;
    }
    return nullptr;
}

// Does not look for an existing entry, so the caller must have searched for the name under the
// same lock.
YoraRecordData* yora_record_put(const char* name, const YoraRecordData& data) {
    YoraRecordEntry* entry = static_cast<YoraRecordEntry*>(malloc(sizeof(YoraRecordEntry)));
    entry->name = strdup(name);
    entry->data = data;
    entry->next = yora_record->records;
    yora_record->records = entry;
    return &entry->data;
}

YoraRecordData* yora_record_data_create(const char* name) {
    YoraRecordData data = {};
    data.flags = yora_event_flag_alloc();
    return yora_record_put(name, data);
}

YoraRecordData* yora_record_data_get_or_create(const char* name) {
    YoraRecordData* data = yora_record_get(name);
    return data ? data : yora_record_data_create(name);
}

void counter_increment(uint16_t* counter) {
    // One more step from 65535 would wrap the count to 0 and lose track of the holders or waiters,
    // so it crashes instead.
    yora_check(*counter < kCountMax);
    (*counter)++;
}

// What is left of the caller's timeout: with start 100 and timeout 50, 20 remain at tick 130 and 0
// from tick 150 on. The unsigned subtraction stays right when the tick counter wraps.
uint32_t yora_record_calc_ready_timeout(uint32_t start_ticks, uint32_t timeout) {
    if(timeout == YoraWaitForever) return YoraWaitForever;
    const uint32_t elapsed = yora_get_tick() - start_ticks;
    return elapsed < timeout ? timeout - elapsed : 0;
}

// True when the record is ready, false when the wait ran out.
bool yora_record_data_wait_for_ready(YoraRecordData* data, uint32_t timeout) {
    // The bit is left set so that one create lets through the present openers and later ones too.
    const uint32_t result = yora_event_flag_wait(data->flags, kFlagReady, YoraFlagWaitAny | YoraFlagNoClear, timeout);
    if(!(result & YoraFlagError)) return (result & kFlagReady) != 0;
    if(timeout == YoraWaitForever) yora_crash(nullptr);
    if(timeout == 0) {
        yora_check(result == YoraFlagErrorResource);
    } else {
        yora_check(result == YoraFlagErrorTimeout);
    }
    return false;
}

}  // namespace

extern "C" {

void yora_record_init(void) {
    yora_record = static_cast<YoraRecord*>(calloc(1, sizeof(YoraRecord)));
    yora_record->mutex = yora_mutex_alloc(YoraMutexTypeNormal);
}

void yora_record_create(const char* name, void* data) {
    yora_check(yora_record);
    yora_check(name);
    yora_check(data);

    yora_record_lock();
    YoraRecordData* record = yora_record_data_get_or_create(name);
    yora_check(record->owner == nullptr && record->data == nullptr && record->pending_count == 0);
    record->owner = yora_thread_get_current_id();
    record->data = data;
    // Set after data is stored and under the lock, so a woken opener cannot look at the entry
    // before it is complete.
    yora_event_flag_set(record->flags, kFlagReady);
    yora_record_unlock();
}

void* yora_record_open(const char* name) {
    return yora_record_open_ex(name, YoraWaitForever);
}

void* yora_record_open_ex(const char* name, uint32_t timeout) {
    yora_check(yora_record);
    yora_check(name);
    const uint32_t start = yora_get_tick();

    yora_record_lock();
    YoraRecordData* record = yora_record_data_get_or_create(name);
    counter_increment(&record->waiting_count);
    yora_record_unlock();

    void* result = nullptr;
    for(;;) {
        const uint32_t left = yora_record_calc_ready_timeout(start, timeout);
        if(!yora_record_data_wait_for_ready(record, left)) break;
        yora_record_lock();
        // Null here means a destroy came between the wait and the lock; the loop then waits again
        // for whatever time remains.
        if(record->data) {
            counter_increment(&record->holders_count);
            result = record->data;
        }
        yora_record_unlock();
        if(result) break;
    }

    yora_record_lock();
    if(record->waiting_count == 0) yora_crash("Waiting count mismatch");
    record->waiting_count--;
    yora_record_unlock();
    return result;
}

void yora_record_close(const char* name) {
    yora_check(yora_record);
    yora_check(name);

    yora_record_lock();
    YoraRecordData* record = yora_record_get(name);
    yora_check(record);
    // No open can succeed while holders are pending, so a close at this point belongs to one of
    // them. With three holders at the destroy, pending_count goes 3, 2, 1, 0 and the third close
    // sets the bit.
    if(record->pending_count > 0) {
        record->pending_count--;
        if(record->pending_count == 0) yora_event_flag_set(record->flags, kFlagReleased);
    } else {
        if(record->holders_count == 0) yora_crash("Closed more times than opened");
        record->holders_count--;
    }
    yora_record_unlock();
}

bool yora_record_destroy(const char* name) {
    yora_check(yora_record);
    yora_check(name);

    yora_record_lock();
    YoraRecordData* record = yora_record_get(name);
    if(!record || !record->data) {
        yora_record_unlock();
        return false;
    }
    // The object is gone for new openers at once; those still holding it
    // become pending and each close counts one of them off (see close).
    record->owner = nullptr;
    record->data = nullptr;
    // Cleared before unlocking: done later, it could wipe out the bit that a quick last close has
    // just set.
    yora_event_flag_clear(record->flags, kFlagReady | kFlagReleased);
    record->pending_count = record->holders_count;
    record->holders_count = 0;
    const bool wait = record->pending_count > 0;
    yora_record_unlock();

    // The entry stays (openers inside their wait hold on to it), so the wait
    // needs no lock; the last close sets the bit, the wait takes it.
    if(wait) {
        const uint32_t result = yora_event_flag_wait(record->flags, kFlagReleased, YoraFlagWaitAny, YoraWaitForever);
        if(result & YoraFlagError) yora_crash(nullptr);
    }
    return true;
}

bool yora_record_get_counts(const char* name, YoraRecordCounts* counts) {
    yora_check(yora_record);
    yora_check(name && counts);
    yora_record_lock();
    YoraRecordData* record = yora_record_get(name);
    if(record) *counts = YoraRecordCounts{record->holders_count, record->pending_count, record->waiting_count};
    yora_record_unlock();
    return record != nullptr;
}

bool yora_record_exists(const char* name) {
    yora_check(yora_record);
    yora_check(name);
    yora_record_lock();
    YoraRecordData* record = yora_record_get(name);
    // An entry alone proves nothing, since a waiting open creates one too.
    const bool exists = record && record->data;
    yora_record_unlock();
    return exists;
}

}  // extern "C"
