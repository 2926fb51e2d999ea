// Instance numbers: every class of a server counts its objects from 1, on its
// own and for as long as the server is loaded; numbers are never reused. They
// only appear in the objects' log scopes ("[clsBaltimore:3](...)").
// Each server library has its own counters (hidden visibility), and objects
// live on their apartment's one thread, so the counters take no lock.
#pragma once

#include "winplat/wintypes.h"

namespace common {

// The next instance number of Class: 1 for its first object.
//   class clsBaltimore { const LONG instance_ = common::nextInstanceNumber<clsBaltimore>(); ... };
template <class Class>
LONG nextInstanceNumber() noexcept
{
    static LONG last = 0;
    return ++last;
}

}  // namespace common
