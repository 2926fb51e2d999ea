// What the binding tests do to clsPKCS11's libraries: load one by its file
// name, and count the objects that share a loaded library.
#pragma once

#include <string>

#include "clsPKCS11.h"
#include "library_table.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace tftest {

inline HRESULT init(clsPKCS11& library, const std::string& path)
{
    const winplat::BStr name(winplat::utf8ToUtf16(path));
    return library.Init(name.get());
}

inline LONG references(const std::string& path)
{
    return tokenfell::LibraryTable::instance().references(winplat::utf8ToUtf16(path));
}

}  // namespace tftest
