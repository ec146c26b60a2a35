// The two worker routines that race-demo runs side by side on one shared std::string.
// Each takes the string's address as its only argument and returns 0.
#ifndef RACE_DEMO_WORKERS_H
#define RACE_DEMO_WORKERS_H

#include "platform.h"

std::uint32_t RACE_THREAD_CALL thread1(void* sharedString);
std::uint32_t RACE_THREAD_CALL thread2(void* sharedString);

#endif
