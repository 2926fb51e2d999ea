// The Tokenfell server library: its one class, the smart-card device, and
// the four COM exports.
//
// The logging module closes its scopes and releases the host's logger by
// itself when the library is unloaded (common/logging.h), and the table of
// loaded PKCS#11 libraries frees its own storage, so there is no unload code
// here.
#include "clsPKCS11Device.h"
#include "common/log_module.h"
#include "winplat/module.h"

COMMON_LOG_MODULE("Tokenfell");

WINPLAT_COM_SERVER_EXPORTS(winplat::classEntry<clsPKCS11Device>(
    {"Tokenfell", "clsPKCS11Device", "{7C08D4B6-C586-43F4-961C-B1CB350B3B03}",
     "{39FFC6D9-C7BD-40C4-84F2-374455599E72}", "clsPKCS11Device Class"}))
