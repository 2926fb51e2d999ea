// ThreadSlot: a small value that each thread of a host sees on its own, for
// the state that belongs to one thread's calls into a server (its open log
// scopes, its last signing status), as each apartment would have its own.
//
// A POSIX key rather than `thread_local`: a server is a library loaded with
// dlopen, where `thread_local` becomes dynamic TLS, which the leak checker
// of this platform's toolchain misreads once such a library was unloaded
// (it crashes the host at exit). A key lives in the thread's own descriptor
// and goes with the slot when the server unloads. The key has no destructor,
// so no code of the server runs when a thread ends: a slot holds nothing
// that needs freeing once the thread's calls have returned.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace common {

template <class T>
class ThreadSlot {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(void*),
                  "a slot holds a pointer-sized value");

public:
    ThreadSlot() noexcept : valid_(pthread_key_create(&key_, nullptr) == 0) {}
    ~ThreadSlot()
    {
        if (valid_)
            pthread_key_delete(key_);
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // This thread's value; T{} until the thread sets one.
    T get() const noexcept
    {
        T value{};
        if (valid_) {
            const void* stored = pthread_getspecific(key_);
            std::memcpy(&value, &stored, sizeof value);
        }
        return value;
    }

    // Sets this thread's value. Without a key (the process ran out of them,
    // at 1024) nothing is kept and every thread sees T{}.
    void set(T value) noexcept
    {
        if (!valid_)
            return;
        void* stored = nullptr;
        std::memcpy(&stored, &value, sizeof value);
        pthread_setspecific(key_, stored);
    }

private:
    pthread_key_t key_{};
    bool valid_;
};

}  // namespace common
