// OS layer over the standard library's threads and a small event/mutex object.
#include "core/os_layer.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// One type for all three handle kinds; only the fields for its kind are used.
struct OsObject {
    enum Kind { Thread, Event, Mutex } kind;
    explicit OsObject(Kind k) : kind(k) {}
    // thread
    std::thread thread;
    // Makes repeated waits on a thread join it once.
    std::once_flag joinOnce;
    // event (auto-reset; a signal set before anyone waits is kept)
    std::mutex m;
    std::condition_variable cv;
    // Auto-reset flag: set by OsEventSet and cleared by the waiter that consumes it.
    bool signalled = false;
    // mutex
    std::recursive_mutex rmutex;
};

struct OsCritSec {
    std::recursive_mutex m;
};

bool OsHandleValid(OsHandle h) { return h != nullptr; }

// The kernel thread id, not the std::thread id; DebugPrint and the slot table use the same value.
uint32_t OsCurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }
uint32_t OsCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

namespace {
struct ThreadStart {
    OsThreadRoutine routine;
    void* param;
};
}  // namespace

bool OsThreadCreate(OsHandle* thread, OsThreadRoutine routine, void* param, uint32_t* threadId) {
    if (!thread || !routine) return false;
    OsObject* obj = new (std::nothrow) OsObject(OsObject::Thread);
    if (!obj) return false;
    // These locals live on the creator's stack and are captured by reference; the wait below keeps
    // them alive until the new thread has written the id.
    std::mutex idLock;
    std::condition_variable idReady;
    uint32_t id = 0;
    bool haveId = false;
    try {
        obj->thread = std::thread([&, routine, param] {
            {
                // Notify under the lock: the creator's locals die once it sees haveId.
                std::lock_guard<std::mutex> g(idLock);
                id = OsCurrentThreadId();
                haveId = true;
                idReady.notify_one();
            }
            routine(param);   // thread routines simply return
        });
    } catch (...) {
        delete obj;
        return false;
    }
    std::unique_lock<std::mutex> g(idLock);
    // The creator blocks until the thread reports its id, so *threadId is valid on return.
    idReady.wait(g, [&] { return haveId; });
    if (threadId) *threadId = id;
    *thread = obj;
    return true;
}

bool OsHandleWait(OsHandle h) {
    if (!h) return false;
    switch (h->kind) {
    case OsObject::Thread:
        // Joining more than once is allowed: later waits return at once.
        std::call_once(h->joinOnce, [h] {
            if (h->thread.joinable()) {
                // A thread waiting on its own handle detaches instead of joining, since joining
                // itself would throw.
                if (h->thread.get_id() == std::this_thread::get_id())
                    h->thread.detach();
                else
                    h->thread.join();
            }
        });
        return true;
    case OsObject::Event: {
        std::unique_lock<std::mutex> g(h->m);
        h->cv.wait(g, [h] { return h->signalled; });
        // Clearing on wake means each signal releases one waiter.
        h->signalled = false;
        return true;
    }
    case OsObject::Mutex:
        h->rmutex.lock();
        return true;
    }
    return false;
}

bool OsHandleClose(OsHandle* h) {
    if (!h || !*h) return false;
    OsObject* obj = *h;
    // Joins a thread before deleting it, since destroying a joinable std::thread terminates the
    // process.
    if (obj->kind == OsObject::Thread) OsHandleWait(obj);
    delete obj;
    *h = nullptr;
    return true;
}

// Forgets the handle without waiting or freeing anything.
void OsHandleClear(OsHandle* h) {
    if (h) *h = nullptr;
}

bool OsCritSecInit(OsCritSec** cs) {
    if (!cs) return false;
    *cs = new (std::nothrow) OsCritSec;
    return *cs != nullptr;
}

bool OsCritSecDelete(OsCritSec** cs) {
    if (cs && *cs) {
        delete *cs;
        *cs = nullptr;
    }
    // Reports success even for a null argument.
    return true;
}

void OsCritSecEnter(OsCritSec* cs) { cs->m.lock(); }
void OsCritSecLeave(OsCritSec* cs) { cs->m.unlock(); }

bool OsEventCreate(OsHandle* event) {
    if (!event) return false;
    *event = new (std::nothrow) OsObject(OsObject::Event);
    return *event != nullptr;
}

bool OsEventSet(OsHandle event) {
    if (!event || event->kind != OsObject::Event) return false;
    {
        std::lock_guard<std::mutex> g(event->m);
        event->signalled = true;
    }
    // notify_one matches the auto-reset rule: one waiter per signal.
    event->cv.notify_one();
    return true;
}

int OsCondWait(OsHandle event, OsHandle mutex) {
    if (!event || !mutex || event->kind != OsObject::Event || mutex->kind != OsObject::Mutex) return -1;
    // Unlocks one level of the recursive mutex, so the caller must hold it exactly once for
    // another thread to be able to take it while this one waits.
    mutex->rmutex.unlock();
    if (!OsHandleWait(event)) return -1;
    // The mutex is taken again after the event, so the caller holds it on return, as with a
    // condition variable.
    mutex->rmutex.lock();
    return 0;
}

bool OsMutexCreate(OsHandle* mutex) {
    if (!mutex) return false;
    *mutex = new (std::nothrow) OsObject(OsObject::Mutex);
    return *mutex != nullptr;
}

int OsMutexLock(OsHandle mutex) {
    if (!mutex || mutex->kind != OsObject::Mutex) return -1;
    // Recursive: the same thread may lock again, and each lock needs its own unlock.
    mutex->rmutex.lock();
    return 0;
}

int OsMutexUnlock(OsHandle mutex) {
    if (!mutex || mutex->kind != OsObject::Mutex) return -1;
    mutex->rmutex.unlock();
    return 0;
}

void OsSleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
