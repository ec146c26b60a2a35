// What race-demo needs of the operating system, and nothing more: threads that run a routine
// with one untyped pointer, a wait for them, a short sleep, and the one lock that keeps each
// single operation on the shared string whole. Every platform implements it in files of its own.
#ifndef RACE_DEMO_PLATFORM_H
#define RACE_DEMO_PLATFORM_H

#include <cstdint>
#include <string>

// RACE_THREAD_CALL is the calling convention the platform's thread start expects of a routine;
// the build sets it (__stdcall on 32-bit Windows, nothing elsewhere).
typedef std::uint32_t(RACE_THREAD_CALL* ThreadRoutine)(void* argument);

// Null when a start failed.
typedef void* ThreadHandle;

// Runs routine(argument) on a new thread at once. On failure returns null and puts the
// system's reason in `failure`.
ThreadHandle startThread(ThreadRoutine routine, void* argument, std::string& failure);

// Returns once every thread among handles[0..count) has ended; null handles are skipped.
void waitForThreads(ThreadHandle const* handles, unsigned count);

// Gives back what a started thread holds; a null handle is ignored.
void releaseThread(ThreadHandle handle);

void sleepMilliseconds(std::uint32_t milliseconds);

// Guards one operation on the shared string at a time. It is never held across two
// operations: the workers' deciding and acting are meant to race.
void lockSharedString();
void unlockSharedString();

#endif
