#include "embedded/sqlite_work_guard.h"

#include <pthread.h>
#include <sqlite3.h>

namespace winplat::embedded {

namespace {

// The share of the stack left below the guard's frame that SQLite may use.
constexpr std::size_t kStackShareDivisor = 4;
// How many allocations pass between looks at the clock.
constexpr unsigned kClockInterval = 16;

thread_local SqliteWorkGuard* activeGuard = nullptr;

// The lowest address of the calling thread's stack (found once per thread).
const char* stackLimit() noexcept
{
    thread_local const char* limit = [] {
        pthread_attr_t attr;
        void* base = nullptr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            if (pthread_attr_getstack(&attr, &base, &size) != 0) base = nullptr;
            pthread_attr_destroy(&attr);
        }
        return static_cast<const char*>(base);
    }();
    return limit;
}

sqlite3_mem_methods systemAllocator{};

void* guardedMalloc(int size)
{
    if (activeGuard != nullptr && activeGuard->refuses())
        return nullptr;
    return systemAllocator.xMalloc(size);
}

void* guardedRealloc(void* old, int size)
{
    if (activeGuard != nullptr && activeGuard->refuses())
        return nullptr;
    return systemAllocator.xRealloc(old, size);
}

// SQLite takes its allocator only before its first use in the process, so
// this runs when the library is loaded.
bool installAllocator() noexcept
{
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &systemAllocator) != SQLITE_OK || systemAllocator.xMalloc == nullptr)
        return false;
    sqlite3_mem_methods guarded = systemAllocator;
    guarded.xMalloc = &guardedMalloc;
    guarded.xRealloc = &guardedRealloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &guarded) == SQLITE_OK;
}

const bool allocatorInstalled = installAllocator();

}  // namespace

SqliteWorkGuard::SqliteWorkGuard(std::chrono::steady_clock::time_point deadline)
    : stackFloor_(nullptr), deadline_(deadline), outer_(activeGuard)
{
    const auto* frame = static_cast<const char*>(__builtin_frame_address(0));
    const char* limit = stackLimit();
    // Without known bounds nothing of the stack may be used: every
    // allocation fails, which is safe, and shows at once.
    stackFloor_ = limit != nullptr && limit < frame ? frame - (frame - limit) / kStackShareDivisor : frame;
    activeGuard = this;
}

SqliteWorkGuard::~SqliteWorkGuard() { activeGuard = outer_; }

bool SqliteWorkGuard::installed() noexcept { return allocatorInstalled; }

bool SqliteWorkGuard::refuses() noexcept
{
    if (static_cast<const char*>(__builtin_frame_address(0)) < stackFloor_) {
        cause_ = Cause::stack;
        return true;
    }
    if (watchDeadline_ && (cause_ == Cause::deadline || ++allocations_ % kClockInterval == 0) &&
        std::chrono::steady_clock::now() >= deadline_) {
        cause_ = Cause::deadline;
        return true;
    }
    return false;
}

}  // namespace winplat::embedded
