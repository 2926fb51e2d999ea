// The interface library: every COM interface of the contract between the
// deliverables, with its IID and slot order, the contract's enumerations, the
// host's logger and the client components' interfaces.
#pragma once

#include "keyvance/certificate.h"
#include "keyvance/cryptohelper.h"
#include "keyvance/device.h"
#include "keyvance/enums.h"
#include "keyvance/iclog.h"
#include "keyvance/outside.h"
#include "keyvance/pkcs7.h"
#include "keyvance/symmetric.h"

// The interface library's type library (version 1.0); the dual interfaces'
// IDispatch part is described by it.
inline constexpr GUID LIBID_Keyvance = {0x2F3866BE, 0x8207, 0x40C2, {0x92, 0x6A, 0x86, 0x90, 0x95, 0x66, 0x76, 0xE3}};
