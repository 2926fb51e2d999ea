// Bounds what SQLite does for a login's statement where SQLite itself has no
// bound: it expands views, common table expressions and triggers nested in
// one another by recursion on the C stack (a chain deep enough overflows any
// stack), and it never looks at the clock while it prepares a statement.
//
// Every allocation SQLite makes passes through an allocator of this module.
// While a SqliteWorkGuard is active on the thread, an allocation fails when
// the statement has used its share of the thread's stack or, while the
// statement is being prepared, when its deadline has passed. SQLite then
// abandons the statement as out of memory, cleanly, and `tripped()` tells
// the caller the real cause. Threads without a guard allocate as always.
#pragma once

#include <chrono>

namespace winplat::embedded {

class SqliteWorkGuard {
public:
    enum class Cause { none, stack, deadline };

    // Guards the SQLite calls that the calling thread makes from now on: they
    // may use a quarter of the stack left below this frame. The stages of a
    // preparation that recurse without allocating go up to about a fifth
    // deeper than those that allocate (measured over chains of views, CTEs,
    // subqueries, triggers and foreign keys); the rest is kept in reserve.
    explicit SqliteWorkGuard(std::chrono::steady_clock::time_point deadline);
    ~SqliteWorkGuard();
    SqliteWorkGuard(const SqliteWorkGuard&) = delete;
    SqliteWorkGuard& operator=(const SqliteWorkGuard&) = delete;

    // While on, an allocation after the deadline fails (preparation only: a
    // running statement is stopped by the progress handler, between steps).
    void watchDeadline(bool on) noexcept { watchDeadline_ = on; }
    // Why an allocation was refused since the guard began, if one was.
    Cause tripped() const noexcept { return cause_; }

    // Whether SQLite allocates through this module in this process: true
    // unless SQLite was already in use when the module was loaded.
    static bool installed() noexcept;

    // For the allocator only.
    bool refuses() noexcept;

private:
    const char* stackFloor_;
    std::chrono::steady_clock::time_point deadline_;
    bool watchDeadline_ = false;
    unsigned allocations_ = 0;
    Cause cause_ = Cause::none;
    SqliteWorkGuard* outer_;
};

}  // namespace winplat::embedded
