// Helpers shared by the BSTR, SAFEARRAY and VARIANT parts of the runtime.
// Not exported: the library's own code only.
#pragma once

#include "winplat/oleauto.h"

namespace winplat::detail {

// A deep copy that keeps the byte length (odd lengths included). A NULL
// source gives NULL; a non-NULL source whose copy cannot be allocated also
// gives NULL, which the caller tells apart by looking at the source.
BSTR copyBstr(BSTR source);

}  // namespace winplat::detail
