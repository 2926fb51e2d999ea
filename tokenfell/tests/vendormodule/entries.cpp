// The stand-in module's function list: every slot of PKCS#11 2.40, the
// calls it serves bound to the Module, the rest CKR_FUNCTION_NOT_SUPPORTED;
// and C_GetFunctionList, the module's one export.
#include "module.h"

namespace vendormodule {

namespace {

// The trace names of the served calls.
namespace names {
// Each use defines a namespace-scope constexpr char array holding the function's own name. Having
// static storage, such an array can serve as the `const char*` template argument of Entry.
#define VENDOR_NAME(function) constexpr char function[] = #function
VENDOR_NAME(C_Finalize);
VENDOR_NAME(C_GetInfo);
VENDOR_NAME(C_GetSlotList);
VENDOR_NAME(C_GetSlotInfo);
VENDOR_NAME(C_GetTokenInfo);
VENDOR_NAME(C_GetMechanismList);
VENDOR_NAME(C_GetMechanismInfo);
VENDOR_NAME(C_SetPIN);
VENDOR_NAME(C_OpenSession);
VENDOR_NAME(C_CloseSession);
VENDOR_NAME(C_CloseAllSessions);
VENDOR_NAME(C_GetSessionInfo);
VENDOR_NAME(C_Login);
VENDOR_NAME(C_Logout);
VENDOR_NAME(C_GetAttributeValue);
VENDOR_NAME(C_FindObjectsInit);
VENDOR_NAME(C_FindObjects);
VENDOR_NAME(C_FindObjectsFinal);
VENDOR_NAME(C_DigestInit);
VENDOR_NAME(C_Digest);
VENDOR_NAME(C_SignInit);
VENDOR_NAME(C_Sign);
VENDOR_NAME(C_VerifyInit);
VENDOR_NAME(C_Verify);
#undef VENDOR_NAME
}  // namespace names

// A served call: Module::run around the Module's method of the same
// arguments.
template <auto Method, const char* Name>
struct Entry;
// The argument list is deduced from the method's type minus its leading Call&. Storing `call` in a
// CK_FUNCTION_LIST slot therefore fails to compile unless the method's remaining parameters match
// that PKCS#11 prototype exactly.
template <class... Arguments, CK_RV (Module::*Method)(Call&, Arguments...), const char* Name>
struct Entry<Method, Name> {
    static CK_RV call(Arguments... arguments)
    {
        // Module::run receives the trace name and a callable. The lambda captures the C arguments
        // by reference and forwards them, together with the Call that run provides, to the method
        // on the module() object.
        return module().run(Name, [&](Call& trace) { return (module().*Method)(trace, arguments...); });
    }
};
#define VENDOR_ENTRY(function, method) Entry<&Module::method, names::function>::call

// A call the module does not serve.
template <class Function>
struct NotSupported;
// Specialises on the field's own function-pointer type, so each stub takes exactly the arguments
// of its slot without writing the prototype out, and ignores them.
template <class... Arguments>
struct NotSupported<CK_RV (*)(Arguments...)> {
    static CK_RV call(Arguments...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};
#define VENDOR_NOT_SUPPORTED(field) NotSupported<decltype(CK_FUNCTION_LIST::field)>::call

CK_RV Initialize(CK_VOID_PTR arguments)
{
    // Not routed through run, so it has no trace name. Any exception from initialize becomes
    // CKR_GENERAL_ERROR instead of escaping to the C caller.
    try {
        return module().initialize(arguments);
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// Declared ahead because functionList names it before its definition.
CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

// Non-const because C_GetFunctionList hands out a pointer to a non-const list. The designated
// initializers follow the struct's field order, as C++ requires.
CK_FUNCTION_LIST functionList = {
    .version = {2, 40},
    .C_Initialize = Initialize,
    .C_Finalize = VENDOR_ENTRY(C_Finalize, finalize),
    .C_GetInfo = VENDOR_ENTRY(C_GetInfo, getInfo),
    .C_GetFunctionList = GetFunctionList,
    .C_GetSlotList = VENDOR_ENTRY(C_GetSlotList, getSlotList),
    .C_GetSlotInfo = VENDOR_ENTRY(C_GetSlotInfo, getSlotInfo),
    .C_GetTokenInfo = VENDOR_ENTRY(C_GetTokenInfo, getTokenInfo),
    .C_GetMechanismList = VENDOR_ENTRY(C_GetMechanismList, getMechanismList),
    .C_GetMechanismInfo = VENDOR_ENTRY(C_GetMechanismInfo, getMechanismInfo),
    .C_InitToken = VENDOR_NOT_SUPPORTED(C_InitToken),
    .C_InitPIN = VENDOR_NOT_SUPPORTED(C_InitPIN),
    .C_SetPIN = VENDOR_ENTRY(C_SetPIN, setPin),
    .C_OpenSession = VENDOR_ENTRY(C_OpenSession, openSession),
    .C_CloseSession = VENDOR_ENTRY(C_CloseSession, closeSession),
    .C_CloseAllSessions = VENDOR_ENTRY(C_CloseAllSessions, closeAllSessions),
    .C_GetSessionInfo = VENDOR_ENTRY(C_GetSessionInfo, getSessionInfo),
    .C_GetOperationState = VENDOR_NOT_SUPPORTED(C_GetOperationState),
    .C_SetOperationState = VENDOR_NOT_SUPPORTED(C_SetOperationState),
    .C_Login = VENDOR_ENTRY(C_Login, login),
    .C_Logout = VENDOR_ENTRY(C_Logout, logout),
    .C_CreateObject = VENDOR_NOT_SUPPORTED(C_CreateObject),
    .C_CopyObject = VENDOR_NOT_SUPPORTED(C_CopyObject),
    .C_DestroyObject = VENDOR_NOT_SUPPORTED(C_DestroyObject),
    .C_GetObjectSize = VENDOR_NOT_SUPPORTED(C_GetObjectSize),
    .C_GetAttributeValue = VENDOR_ENTRY(C_GetAttributeValue, getAttributeValue),
    .C_SetAttributeValue = VENDOR_NOT_SUPPORTED(C_SetAttributeValue),
    .C_FindObjectsInit = VENDOR_ENTRY(C_FindObjectsInit, findObjectsInit),
    .C_FindObjects = VENDOR_ENTRY(C_FindObjects, findObjects),
    .C_FindObjectsFinal = VENDOR_ENTRY(C_FindObjectsFinal, findObjectsFinal),
    .C_EncryptInit = VENDOR_NOT_SUPPORTED(C_EncryptInit),
    .C_Encrypt = VENDOR_NOT_SUPPORTED(C_Encrypt),
    .C_EncryptUpdate = VENDOR_NOT_SUPPORTED(C_EncryptUpdate),
    .C_EncryptFinal = VENDOR_NOT_SUPPORTED(C_EncryptFinal),
    .C_DecryptInit = VENDOR_NOT_SUPPORTED(C_DecryptInit),
    .C_Decrypt = VENDOR_NOT_SUPPORTED(C_Decrypt),
    .C_DecryptUpdate = VENDOR_NOT_SUPPORTED(C_DecryptUpdate),
    .C_DecryptFinal = VENDOR_NOT_SUPPORTED(C_DecryptFinal),
    .C_DigestInit = VENDOR_ENTRY(C_DigestInit, digestInit),
    .C_Digest = VENDOR_ENTRY(C_Digest, digest),
    .C_DigestUpdate = VENDOR_NOT_SUPPORTED(C_DigestUpdate),
    .C_DigestKey = VENDOR_NOT_SUPPORTED(C_DigestKey),
    .C_DigestFinal = VENDOR_NOT_SUPPORTED(C_DigestFinal),
    .C_SignInit = VENDOR_ENTRY(C_SignInit, signInit),
    .C_Sign = VENDOR_ENTRY(C_Sign, sign),
    .C_SignUpdate = VENDOR_NOT_SUPPORTED(C_SignUpdate),
    .C_SignFinal = VENDOR_NOT_SUPPORTED(C_SignFinal),
    .C_SignRecoverInit = VENDOR_NOT_SUPPORTED(C_SignRecoverInit),
    .C_SignRecover = VENDOR_NOT_SUPPORTED(C_SignRecover),
    .C_VerifyInit = VENDOR_ENTRY(C_VerifyInit, verifyInit),
    .C_Verify = VENDOR_ENTRY(C_Verify, verify),
    .C_VerifyUpdate = VENDOR_NOT_SUPPORTED(C_VerifyUpdate),
    .C_VerifyFinal = VENDOR_NOT_SUPPORTED(C_VerifyFinal),
    .C_VerifyRecoverInit = VENDOR_NOT_SUPPORTED(C_VerifyRecoverInit),
    .C_VerifyRecover = VENDOR_NOT_SUPPORTED(C_VerifyRecover),
    .C_DigestEncryptUpdate = VENDOR_NOT_SUPPORTED(C_DigestEncryptUpdate),
    .C_DecryptDigestUpdate = VENDOR_NOT_SUPPORTED(C_DecryptDigestUpdate),
    .C_SignEncryptUpdate = VENDOR_NOT_SUPPORTED(C_SignEncryptUpdate),
    .C_DecryptVerifyUpdate = VENDOR_NOT_SUPPORTED(C_DecryptVerifyUpdate),
    .C_GenerateKey = VENDOR_NOT_SUPPORTED(C_GenerateKey),
    .C_GenerateKeyPair = VENDOR_NOT_SUPPORTED(C_GenerateKeyPair),
    .C_WrapKey = VENDOR_NOT_SUPPORTED(C_WrapKey),
    .C_UnwrapKey = VENDOR_NOT_SUPPORTED(C_UnwrapKey),
    .C_DeriveKey = VENDOR_NOT_SUPPORTED(C_DeriveKey),
    .C_SeedRandom = VENDOR_NOT_SUPPORTED(C_SeedRandom),
    .C_GenerateRandom = VENDOR_NOT_SUPPORTED(C_GenerateRandom),
    .C_GetFunctionStatus = VENDOR_NOT_SUPPORTED(C_GetFunctionStatus),
    .C_CancelFunction = VENDOR_NOT_SUPPORTED(C_CancelFunction),
    .C_WaitForSlotEvent = VENDOR_NOT_SUPPORTED(C_WaitForSlotEvent),
};

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    // A null output pointer is rejected before anything is written.
    if (!list)
        return CKR_ARGUMENTS_BAD;
    *list = &functionList;
    return CKR_OK;
}

}  // namespace

}  // namespace vendormodule

// The module's one export.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    // Delegates to the same internal function that fills the list's C_GetFunctionList slot, so
    // both paths return the same list.
    return vendormodule::GetFunctionList(list);
}
