// Instance numbers: every class of a server counts its objects from 1, on its
// own and for as long as the server is loaded; numbers are never reused. They
// only appear in the objects' log scopes ("[clsBaltimore:3](...)").
// Each server library has its own counters (hidden visibility). A host may
// make objects on several threads at once, so a counter is atomic: no two
// objects of a class get the same number.
#pragma once

#include <atomic>

#include "winplat/wintypes.h"

namespace common {

// The next instance number of Class: 1 for its first object.
//   class clsBaltimore { const LONG instance_ = common::nextInstanceNumber<clsBaltimore>(); ... };
template <class Class>
LONG nextInstanceNumber() noexcept
{
    static std::atomic<LONG> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace common
