// The core runtime in one include: checks, log, kernel helpers, threads,
// records, the synchronisation objects and strings.
#pragma once

#include "base.h"
#include "check.h"
#include "event_loop.h"
#include "event_loop_timer.h"
#include "kernel.h"
#include "log.h"
#include "memmgr.h"
#include "pubsub.h"
#include "record.h"
#include "thread.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"
#include "yora_mutex.h"
#include "yora_semaphore.h"
#include "yora_stream_buffer.h"
#include "yora_string.h"
#include "yora_timer.h"
