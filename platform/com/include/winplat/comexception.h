// Where an exception meets a COM boundary: the one mapping of the exception
// in flight to an HRESULT, so no exception leaves an entry point.
#pragma once

#include <new>

#include "winplat/wintypes.h"

namespace winplat {

// Call inside a catch block: std::bad_alloc gives E_OUTOFMEMORY, anything
// else E_UNEXPECTED.
inline HRESULT hresultFromCaughtException() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace winplat
