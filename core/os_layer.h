// Thin operating-system layer: the rest of the driver names operations, not system calls.
#pragma once
#include <cstdint>

// Both defined in os_layer.cpp, over the standard library's threads, mutexes and condition
// variables.
struct OsObject;              // thread, event or mutex
using OsHandle = OsObject*;   // "no handle" is nullptr
struct OsCritSec;             // critical section (recursive)
using OsThreadRoutine = unsigned (*)(void* param);

bool OsHandleValid(OsHandle h);
bool OsThreadCreate(OsHandle* thread, OsThreadRoutine routine, void* param, uint32_t* threadId);
bool OsHandleClose(OsHandle* h);   // closes and clears the field
bool OsHandleWait(OsHandle h);     // waits without time-out; true when signalled / thread ended
void OsHandleClear(OsHandle* h);
uint32_t OsCurrentThreadId();
uint32_t OsCurrentProcessId();

bool OsCritSecInit(OsCritSec** cs);
bool OsCritSecDelete(OsCritSec** cs);
void OsCritSecEnter(OsCritSec* cs);
void OsCritSecLeave(OsCritSec* cs);

bool OsEventCreate(OsHandle* event);   // auto-reset, initially not signalled
bool OsEventSet(OsHandle event);
// Releases the mutex, waits for the event, retakes the mutex; 0 on success.
int OsCondWait(OsHandle event, OsHandle mutex);

bool OsMutexCreate(OsHandle* mutex);   // unnamed, not owned, recursive
int OsMutexLock(OsHandle mutex);       // 0 on success
int OsMutexUnlock(OsHandle mutex);     // 0 on success

void OsSleepMs(uint32_t ms);
