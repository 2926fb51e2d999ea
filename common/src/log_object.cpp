/*
 * Serves the get/put pair for the module-wide logger. Both always report S_OK except when building
 * the module name throws, and the put passes its name BSTR on to LogSetObject.
 */
#include "common/log_object.h"

#include "common/log_module.h"
#include "common/logging.h"
#include "common/status_codes.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace common {

HRESULT getLogObject(_ICLog** pVal) noexcept
{
    LogGetObject(pVal);
    return S_OK;
}

HRESULT putLogObject(IUnknown* logger) noexcept
{
    try {
        LogSetObject(logger, winplat::BStr(winplat::ansiToUtf16(logModuleIdentity().name)).release());
        return S_OK;
    } catch (...) {
        return ECer_UNEXPECTED;
    }
}

}  // namespace common
