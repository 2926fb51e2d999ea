// The Signatrix server library: its class table (the PKCS#7 object and the
// two attribute classes) and the four COM exports.
//
// The logging module closes its scopes and releases the host's logger by
// itself when the library is unloaded (common/logging.h), so there is no
// unload code here.
#include "winplat/module.h"

#include <string>

#include "clsAttribute.h"
#include "clsAttributes.h"
#include "clsPKCS7.h"
#include "common/log_module.h"

COMMON_LOG_MODULE("Signatrix");

namespace {

// The type library's identifier as the registration scripts spell it.
constexpr const char* kLibId = "{5272CB32-86DB-4E93-8D03-2BA6A99860E5}";

winplat::ClassRegistration registration(const char* className, const char* clsid)
{
    return {"Signatrix", className, clsid, kLibId, std::string(className) + " Class"};
}

}  // namespace

WINPLAT_COM_SERVER_EXPORTS(
    winplat::classEntry<CclsPKCS7>(registration("clsPKCS7", "{59AD02CB-3C29-4B7E-939A-E47A60D56185}")),
    winplat::classEntry<clsAttribute>(registration("clsAttribute", "{28515738-CAD6-4781-8BED-F10A4F16BDB6}")),
    winplat::classEntry<clsAttributes>(registration("clsAttributes", "{56C86729-3EE6-40E2-BBF6-3388C60C646F}")))
