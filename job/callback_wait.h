// Stops from inside an image callback that wait for another device's callback thread. Two
// callbacks that stop each other's jobs would each wait for the other to return: the stop
// that would close such a circle is refused instead.
#pragma once

struct DeviceContext;

// Held by a stop for as long as it may wait for target's callback thread. On a callback
// thread (of another device) it records the wait, unless the wait would close a circle of
// callbacks waiting for each other: then Refused() and nothing is recorded. Elsewhere, and
// inside a stop already holding one, it does nothing.
class CallbackWaitScope {
public:
    explicit CallbackWaitScope(const DeviceContext* target);
    ~CallbackWaitScope();
    CallbackWaitScope(const CallbackWaitScope&) = delete;
    CallbackWaitScope& operator=(const CallbackWaitScope&) = delete;

    bool Refused() const { return refused_; }

private:
    const DeviceContext* waiter_ = nullptr;   // set when this scope recorded the wait
    bool refused_ = false;
};
