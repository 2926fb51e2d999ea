/*
 * Reads the module's current prefix as a BSTR, converts it to UTF-8, then frees the BSTR.
 */
#include "support/logging_fixture.h"

#include "winplat/text.h"

namespace common::testing {

std::string LoggingTest::prefix()
{
    BSTR text = LogPrefix();
    std::string result = winplat::utf16ToUtf8({text, SysStringLen(text)});
    SysFreeString(text);
    return result;
}

}  // namespace common::testing
