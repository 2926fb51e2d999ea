#include "clsPKCS11.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/instance_counter.h"
#include "common/logging.h"
#include "common/status_codes.h"
#include "library_table.h"
#include "winplat/text.h"

namespace {

std::atomic<LONG> liveCount{0};

// One row of the return-value map.
struct CkrMapping {
    CK_RV value;
    HRESULT status;
    const char* line;
};

constexpr CkrMapping kCkrMap[] = {
    {CKR_ARGUMENTS_BAD, ECer_ARGUMENTSBAD, "nepodarilo se dokoncit akci - spatne argumenty"},
    {CKR_DEVICE_ERROR, ECer_DEVICEERROR, "nepodarilo se provest LOGIN - device error"},
    {CKR_FUNCTION_CANCELED, ECer_CANCELLED, "nepodarilo se dokoncit akci - uzivatel akci stornoval"},
    {CKR_MECHANISM_INVALID, ECer_MECHANISM, "nepodporovaný mechanismus čipovou kartou"},
    {CKR_PIN_INCORRECT, ECer_PININCORRECT, "nepodarilo se provest LOGIN - spatny PIN"},
    {CKR_PIN_LOCKED, ECer_PINLOCKED, "nepodarilo se provest LOGIN - PIN uzamcen"},
    {CKR_USER_ALREADY_LOGGED_IN, ECer_ALREADYLOGGEDIN, "nepodarilo se provest LOGIN - uzivatel je jiz prihlasen"},
};

// "CKR error:%d (%#x)". Return values are 32-bit numbers by the standard;
// they print as the 32-bit library printed them (vendor values above
// 0x7FFFFFFF as negative decimals). A wider value prints whole.
std::string ckrErrorLine(CK_RV value)
{
    char text[80];
    if (value <= 0xFFFFFFFFUL) {
        const auto value32 = static_cast<std::uint32_t>(value);
        std::snprintf(text, sizeof text, "CKR error:%d (%#x)", static_cast<std::int32_t>(value32), value32);
    } else {
        std::snprintf(text, sizeof text, "CKR error:%lld (%#llx)", static_cast<long long>(value),
                      static_cast<unsigned long long>(value));
    }
    return text;
}

template <class... Functions>
bool allPresent(Functions... functions)
{
    return ((functions != nullptr) && ...);
}

// Whether the list has every call the device makes; a broken library with a
// gap would otherwise be called through a null pointer.
bool hasRequiredFunctions(const CK_FUNCTION_LIST& list)
{
    return allPresent(list.C_Initialize, list.C_Finalize, list.C_GetInfo, list.C_GetSlotList, list.C_GetTokenInfo,
                      list.C_OpenSession, list.C_CloseSession, list.C_GetSessionInfo, list.C_Login, list.C_Logout,
                      list.C_SetPIN, list.C_GetAttributeValue, list.C_FindObjectsInit, list.C_FindObjects,
                      list.C_FindObjectsFinal, list.C_DigestInit, list.C_Digest, list.C_SignInit, list.C_Sign,
                      list.C_VerifyInit, list.C_Verify);
}

// Loads the library file `name` (UTF-16): a bare name the way dlopen
// searches for it, a path as it is. A path must lead to a regular file (a
// link to one will do): opening a FIFO or a device would block in the loader
// or read something that is no library. An empty name is refused, since
// dlopen would hand out the program itself. NULL when nothing was loaded.
void* loadLibraryFile(std::u16string_view name)
{
    if (name.empty() || name.find(u'\0') != std::u16string_view::npos)
        return nullptr;
    const std::string path = winplat::utf16ToUtf8(name);  // the file system takes UTF-8 names
    if (path.find('/') != std::string::npos) {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            return nullptr;
    }
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

HRESULT CkrToStatus(CK_RV value, HRESULT defaultStatus) noexcept
{
    try {
        LogWriteError(ckrErrorLine(value), nullptr, __LINE__);
    } catch (...) {
    }
    for (const CkrMapping& mapping : kCkrMap) {
        if (mapping.value == value) {
            LogWriteError(mapping.line, nullptr, __LINE__);
            return mapping.status;
        }
    }
    LogWriteError("DefaultError", nullptr, __LINE__);
    return defaultStatus;
}

clsPKCS11::clsPKCS11() noexcept : instance_(common::nextInstanceNumber<clsPKCS11>())
{
    ++liveCount;
}

clsPKCS11::~clsPKCS11()
{
    --liveCount;
    Close();
}

LONG clsPKCS11::liveObjects() noexcept
{
    return liveCount;
}

HRESULT clsPKCS11::Init(BSTR libraryName) noexcept
{
    return common::runHrMethod(logOwner(), "Init", {},
                               [&](common::MethodFrame& frame) { return init(frame, libraryName); });
}

HRESULT clsPKCS11::init(common::MethodFrame& frame, BSTR libraryName)
{
    Close();
    libraryName_.reset();
    if (libraryName)
        libraryName_.emplace(libraryName, SysStringLen(libraryName));

    const std::u16string name = libraryName_.value_or(std::u16string());
    void* loaded = loadLibraryFile(name);
    const std::optional<tokenfell::LibraryFile> file = tokenfell::LibraryFile::ofLoaded(loaded);
    if (!file) {
        if (loaded)
            dlclose(loaded);
        // The log line shows the name in the ANSI code page.
        frame.error("Nepodarilo se nacist DLL knihovnu:", winplat::utf16ToAnsi(name).c_str());
        return ECer_NOLIBRARY;
    }

    // Every name of a file that is listed already shares its entry: the
    // library is initialised once, whatever it was called. The table stays
    // held until the library is initialised, so that an object on another
    // thread neither lists it a second time nor uses it before then.
    tokenfell::LibraryTable& table = tokenfell::LibraryTable::instance();
    const auto tableHeld = table.lock();
    if (void* shared = table.addReference(*file)) {
        dlclose(loaded);  // the entry holds the loader's reference
        module_ = shared;
    } else {
        module_ = loaded;
        table.add(*file, loaded);
    }
    libraryFile_ = file;

    frame.write("DLL knihovna nactena, pokus o ziskani interface");
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
    if (!getFunctionList)
        return frame.fail(ECer_NOLIBRARY, "Selhal pokus o ziskani entrypoint C_GetFunctionList");

    CK_FUNCTION_LIST_PTR list = nullptr;
    const CK_RV listResult = getFunctionList(&list);
    if (listResult != CKR_OK)
        return CkrToStatus(listResult, ECer_NOLIBRARY);
    // A library that answers CKR_OK without a list, or with a list lacking
    // a call the device makes, is not usable.
    if (!list || !hasRequiredFunctions(*list))
        return frame.fail(ECer_NOLIBRARY, "Selhal pokus o ziskani entrypoint C_GetFunctionList");
    functionList_ = list;

    // Only the first object initialises a shared library; when that failed,
    // the next object that uses it tries again.
    if (!table.initialised(*libraryFile_)) {
        frame.write("Pokus o init");
        const CK_RV initResult = functionList_->C_Initialize(nullptr);
        if (initResult != CKR_OK)
            return CkrToStatus(initResult, ECer_NOLIBRARY);
        table.markInitialised(*libraryFile_);
    }
    frame.write("interface OK");
    initialised_ = true;
    return S_OK;
}

HRESULT clsPKCS11::Close() noexcept
{
    return common::runHrMethod(logOwner(), "Close", {}, [&](common::MethodFrame&) {
        release();
        return S_OK;
    });
}

void clsPKCS11::release() noexcept
{
    initialised_ = false;
    // Only a reference this object holds is given back: a second Close, or
    // the Close of an object whose load failed, leaves other users alone.
    // The table is held until the library is finalised and unloaded, so that
    // no object on another thread takes it up meanwhile.
    using tokenfell::LibraryTable;
    const auto tableHeld = LibraryTable::instance().lock();
    if (module_ && libraryFile_) {
        const LibraryTable::Released released = LibraryTable::instance().release(*libraryFile_);
        libraryFile_.reset();
        if (released == LibraryTable::Released::stillUsed) {
            functionList_ = nullptr;
            module_ = nullptr;
            return;
        }
    }
    if (functionList_)
        functionList_->C_Finalize(nullptr);
    functionList_ = nullptr;
    if (module_)
        dlclose(module_);
    module_ = nullptr;
}

CK_RV clsPKCS11::listSlots(CK_BBOOL tokenPresent, SlotList& slots) const noexcept
{
    slots.count = kSlotCapacity;
    const CK_RV result = functionList_->C_GetSlotList(tokenPresent, slots.ids.data(), &slots.count);
    slots.count = std::min(slots.count, kSlotCapacity);
    return result;
}

CK_RV clsPKCS11::scanRecognisedTokens(const SlotList& slots, CK_ULONG& recognised, CK_SLOT_ID& slot) const noexcept
{
    recognised = 0;
    for (CK_ULONG index = 0; index < slots.count; ++index) {
        CK_TOKEN_INFO info{};
        const CK_RV result = functionList_->C_GetTokenInfo(slots.ids[index], &info);
        if (result == CKR_TOKEN_NOT_RECOGNIZED)
            continue;  // another issuer's card
        if (result != CKR_OK)
            return result;
        ++recognised;
        slot = slots.ids[index];
    }
    return CKR_OK;
}

HRESULT clsPKCS11::GetSlotList(CK_BBOOL tokenPresent, CK_ULONG* count) noexcept
{
    return common::runHrMethod(logOwner(), "GetSlotList", {},
                               [&](common::MethodFrame& frame) { return getSlotList(frame, tokenPresent, count); });
}

HRESULT clsPKCS11::getSlotList(common::MethodFrame& frame, CK_BBOOL tokenPresent, CK_ULONG* count)
{
    if (!count)
        return ECer_BADARGUMENT;
    *count = kSlotCapacity;
    if (!initialised_ || !functionList_)
        return ECer_NOLIBRARY;

    SlotList slots;
    const CK_RV listResult = functionList_->C_GetSlotList(tokenPresent, slots.ids.data(), count);
    if (listResult != CKR_OK)
        return CkrToStatus(listResult, ECer_TOKEN);
    slots.count = std::min(*count, kSlotCapacity);
    if (!tokenPresent || slots.count == 0)
        return S_OK;

    frame.write("overuji vydavatele");
    CK_ULONG recognised = 0;
    CK_SLOT_ID slot = 0;
    const CK_RV scanResult = scanRecognisedTokens(slots, recognised, slot);
    switch (scanResult) {
    case CKR_OK:
        *count = recognised;
        return S_OK;
    case CKR_SESSION_EXISTS:
        *count = kSessionExistsCount;
        return S_OK;
    case CKR_TOKEN_NOT_PRESENT:
        *count = 0;
        return CkrToStatus(scanResult, ECer_TOKEN);
    default:
        *count = recognised;
        return CkrToStatus(scanResult, ECer_TOKEN);
    }
}

HRESULT clsPKCS11::GetTokenInfoFlag(CK_ULONG* flags) noexcept
{
    return common::runHrMethod(logOwner(), "GetTokenInfoFlag", {},
                               [&](common::MethodFrame& frame) { return getTokenInfoFlag(frame, flags); });
}

HRESULT clsPKCS11::getTokenInfoFlag(common::MethodFrame& frame, CK_ULONG* flags)
{
    if (!flags)
        return ECer_BADARGUMENT;
    if (!initialised_ || !functionList_)
        return ECer_NOLIBRARY;

    SlotList slots;
    const CK_RV listResult = listSlots(CK_TRUE, slots);
    if (listResult != CKR_OK)
        return CkrToStatus(listResult, ECer_TOKEN);
    if (slots.count == 0)
        return ECer_NOTOKEN;

    frame.write("overuji vydavatele");
    CK_ULONG recognised = 0;
    CK_SLOT_ID slot = slots.ids[0];  // asked below even when no token was recognised
    const CK_RV scanResult = scanRecognisedTokens(slots, recognised, slot);
    if (scanResult != CKR_OK)
        return CkrToStatus(scanResult, ECer_TOKEN);
    if (recognised > 1)
        return ECer_MORETOKENS;

    CK_TOKEN_INFO info{};
    const CK_RV infoResult = functionList_->C_GetTokenInfo(slot, &info);
    if (infoResult != CKR_OK)
        return CkrToStatus(infoResult, ECer_TOKEN);
    *flags = info.flags;
    return S_OK;
}

HRESULT clsPKCS11::GetLibVersion(CK_VERSION* version) noexcept
{
    return common::runHrMethod(logOwner(), "GetLibVersion", {}, [&](common::MethodFrame&) -> HRESULT {
        if (!version)
            return ECer_BADARGUMENT;
        if (!initialised_ || !functionList_)
            return ECer_NOLIBRARY;
        CK_INFO info{};
        const CK_RV result = functionList_->C_GetInfo(&info);
        if (result != CKR_OK)
            return CkrToStatus(result, ECer_NOLIBRARY);
        *version = info.libraryVersion;
        return S_OK;
    });
}

bool clsPKCS11::IsSignReady() noexcept
{
    return common::runRoutine(logOwner(), "IsSignReady", [&](common::MethodFrame& frame) {
        if (!initialised_ || !functionList_)
            return false;
        CK_ULONG flags = 0;
        if (GetTokenInfoFlag(&flags) != S_OK) {
            frame.error("nepodarilo se precist infoFlag");
            return false;
        }
        return (flags & CKF_LOGIN_REQUIRED) == 0;
    });
}
