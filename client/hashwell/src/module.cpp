// The hash component's exports: one class, "Hashwell.clsCrypto".
#include "clsCrypto.h"
#include "common/log_module.h"
#include "winplat/module.h"

COMMON_LOG_MODULE("Hashwell");

WINPLAT_COM_SERVER_EXPORTS(winplat::classEntry<hashwell::clsCrypto>(
    {"Hashwell", "clsCrypto", "{3C8F5A21-7E4B-4D96-B2A1-6F0E9D3C8B74}", "{5E2A9C47-1B8D-4F3A-9C65-D04B7E1A2F83}",
     "clsCrypto Class"}))
