// The call frame of the stand-in module and its calls on slots, tokens,
// sessions, login and PINs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "module.h"

namespace vendormodule {

namespace {

// Name of the environment variable that initialize reads for the configuration path. If it is
// unset or empty, C_Initialize fails with CKR_GENERAL_ERROR.
constexpr const char* kConfigVariable = "VENDORPKCS11_CONFIG";

// Fills a fixed PKCS#11 text field by setting every byte to a space and then copying the text over
// the start, cut at N bytes, with no terminating NUL. Example: "abc" in a 32-byte field gives 3
// letters and 29 spaces, and a 40-byte text keeps only its first 32 bytes.
template <size_t N>
void padded(CK_UTF8CHAR (&field)[N], const std::string& text)
{
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// These are the user types that login treats as vendor settings rather than a real login. Only
// these may be sent with session handle 0.
bool isVendorUserType(CK_USER_TYPE user)
{
    return user == CKU_VENDOR_LANGUAGE || user == CKU_VENDOR_SIGNPOLICY || user == CKU_VENDOR_APPSTYLE ||
           user == CKU_VENDOR_PARENTHWND;
}

}  // namespace

std::string hex(CK_ULONG value)
{
    // The "#" flag adds the 0x prefix only to non-zero values, so 0 would print as "0" and is
    // answered separately below. 24 bytes hold "0x", 16 digits of a 64-bit value and the NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%#lx", value);
    return value == 0 ? "0x0" : text;
}

std::string hexBytes(const void* data, CK_ULONG length)
{
    if (!data)
        return "-";
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (CK_ULONG at = 0; at < length; ++at) {
        // Each byte gives two characters, high nibble first, so n bytes become 2n characters and a
        // length of 0 gives an empty string. For example, byte 0x3c gives '3' then 'c'.
        text += digits[bytes[at] >> 4];
        text += digits[bytes[at] & 0xF];
    }
    return text;
}

Module& module()
{
    // A function-local static, so the one Module is built on first use and every entry point
    // shares its lock and state.
    static Module instance;
    return instance;
}

// Each line opens the trace file in append mode and closes it again, so the file can be read while
// the module runs. An empty trace path turns tracing off, and a file that will not open drops the
// line without any error.
void Module::writeTrace(const std::string& line) const
{
    if (loaded_.config.trace.empty())
        return;
    if (FILE* file = std::fopen(loaded_.config.trace.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Runs outside run(), so it takes the lock and writes its own trace line. The configuration must
// be loaded before the scripted C_Initialize rule is asked, because the rules live in that
// configuration. No slot is passed, so only file-wide rules apply.
CK_RV Module::initialize(CK_VOID_PTR arguments)
{
    std::lock_guard lock(mutex_);
    if (initialised_)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Only pReserved is checked; the locking callbacks and flags in the arguments are not read.
    if (arguments && static_cast<CK_C_INITIALIZE_ARGS_PTR>(arguments)->pReserved)
        return CKR_ARGUMENTS_BAD;
    const char* path = std::getenv(kConfigVariable);
    if (!path || !*path) {
        std::fprintf(stderr, "vendorpkcs11: %s is not set\n", kConfigVariable);
        return CKR_GENERAL_ERROR;
    }
    try {
        loaded_ = load(path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vendorpkcs11: %s: %s\n", path, error.what());
        return CKR_GENERAL_ERROR;
    }
    configPath_ = path;
    CK_RV result = scripted("C_Initialize", nullptr).value_or(CKR_OK);
    writeTrace(Call("C_Initialize").finished(result));
    // A scripted failure empties the loaded configuration again and leaves initialised_ false, so
    // later calls are refused as not initialised and a new C_Initialize loads afresh.
    if (result != CKR_OK) {
        loaded_ = Loaded();
        return result;
    }
    initialised_ = true;
    // Sessions, login states and vendor settings from an earlier initialisation are dropped here.
    // nextSession_ is not reset, so handles keep counting up across re-initialisation.
    sessions_.clear();
    slotStates_.clear();
    settings_.clear();
    return CKR_OK;
}

// Runs under run(), which already holds the lock and has checked initialised_. The vendor settings
// in settings_ are left in place until the next initialize. A scripted failure leaves the module
// initialised.
CK_RV Module::finalize(Call&, CK_VOID_PTR reserved)
{
    if (reserved)
        return CKR_ARGUMENTS_BAD;
    if (const auto failure = scripted("C_Finalize", nullptr))
        return *failure;
    initialised_ = false;
    sessions_.clear();
    slotStates_.clear();
    return CKR_OK;
}

// Called by run() before every call, so edits to the configuration file take effect between calls.
// The whole file is read and compared with the text loaded last. An unreadable file or identical
// text changes nothing, and a file that fails to parse keeps the previous configuration.
void Module::refresh()
{
    std::ifstream in(configPath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || text.str() == loaded_.text)
        return;
    try {
        // Replacing loaded_ rebuilds every Slot, so no Slot pointer may be held across this call.
        // Sessions keep slot ids instead and look their slot up again.
        loaded_ = load(configPath_);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vendorpkcs11: %s: %s (previous configuration kept)\n", configPath_.c_str(),
                     error.what());
        return;
    }
    // A card that went takes its sessions and its login with it.
    for (auto& [handle, session] : sessions_) {
        const Slot* slot = findSlot(session.slot);
        if (!slot || !slot->config.token) {
            // The session is marked rather than erased, so later calls on it answer
            // CKR_DEVICE_REMOVED until the application closes it.
            session.removed = true;
            slotStates_[session.slot].loggedIn = false;
        }
    }
}

Slot* Module::findSlot(CK_SLOT_ID id)
{
    // Linear search by configured id. The pointer stays valid only until the next reload in
    // refresh.
    for (Slot& slot : loaded_.slots) {
        if (slot.config.id == id)
            return &slot;
    }
    return nullptr;
}

// The slot's own rules are tried in order first, then the file-wide ones. A rule applies when its
// function matches and, if it has a detail, that detail matches too. Each call it applies to
// counts against it: with after = 2, the first two such calls go on normally and the third and
// later return its result. The first applicable rule decides even while it is still in its grace,
// so no later rule for the call is reached.
std::optional<CK_RV> Module::scripted(const char* function, Slot* slot, std::optional<CK_ULONG> detail)
{
    // The outer optional says whether any rule matched at all. The inner one holds that rule's
    // answer, and is empty while the rule is still in its grace.
    auto decide = [&](std::vector<FailureRule>& rules) -> std::optional<std::optional<CK_RV>> {
        for (FailureRule& rule : rules) {
            if (rule.function != function || (rule.detail && rule.detail != detail))
                continue;
            ++rule.calls;
            if (rule.calls > rule.after)
                return std::optional<CK_RV>(rule.result);
            return std::optional<CK_RV>();  // still within its grace: the first matching rule decides
        }
        return std::nullopt;
    };
    // A null slot consults only the file-wide rules. This happens for vendor settings sent with
    // handle 0 and for sessions whose slot left the configuration.
    if (slot) {
        if (auto decided = decide(slot->config.failures))
            return *decided;
    }
    if (auto decided = decide(loaded_.config.failures))
        return *decided;
    return std::nullopt;
}

CK_RV Module::sessionOf(CK_SESSION_HANDLE handle, Session*& session, Slot*& slot)
{
    const auto found = sessions_.find(handle);
    if (found == sessions_.end())
        return CKR_SESSION_HANDLE_INVALID;
    session = &found->second;
    slot = findSlot(session->slot);
    // A session whose card went stays in sessions_ and is refused here. A slot id missing from a
    // reloaded configuration is refused the same way. session is set even then, and slot may be
    // null.
    if (session->removed || !slot)
        return CKR_DEVICE_REMOVED;
    return CKR_OK;
}

CK_RV Module::enter(const char* function, Call& call, CK_SESSION_HANDLE handle, Session*& session, Slot*& slot,
                    std::optional<CK_ULONG> detail)
{
    // The handle goes on the trace line before the lookup, so refused calls still show it.
    // Scripted rules are asked only for a valid session, so calls on bad handles do not use up a
    // rule's grace.
    call.session(handle);
    if (const CK_RV result = sessionOf(handle, session, slot); result != CKR_OK)
        return result;
    return scripted(function, slot, detail).value_or(CKR_OK);
}

// A PIN set through setPin holds only while the configured PIN is still the one it replaced.
// Example: configured "1234", then C_SetPIN to "5678", makes "5678" current. Editing the file to
// "0000" makes "0000" current and ignores "5678" while the file differs from "1234". operator[]
// creates the slot's state on first use.
std::string Module::currentPin(const Slot& slot)
{
    const SlotState& state = slotStates_[slot.config.id];
    if (state.changedPin && state.changedFrom == slot.config.pin)
        return *state.changedPin;
    return slot.config.pin.value_or(std::string());
}

Object* Module::visibleObject(Slot& slot, CK_OBJECT_HANDLE handle)
{
    for (Object& object : slot.objects) {
        if (object.handle == handle)
            return !object.isPrivate || slotStates_[slot.config.id].loggedIn ? &object : nullptr;
    }
    return nullptr;
}

bool Module::mechanismAllowed(const Slot& slot, CK_MECHANISM_TYPE mechanism) const
{
    const auto& allowed = slot.config.mechanisms;
    // Only mechanisms listed in the slot's configuration count; callers separately check that the
    // operation supports the mechanism.
    return std::find(allowed.begin(), allowed.end(), mechanism) != allowed.end();
}

void Module::closeSessionAt(std::map<CK_SESSION_HANDLE, Session>::iterator at)
{
    // The slot id is read before erase invalidates the iterator.
    const CK_SLOT_ID slot = at->second.slot;
    sessions_.erase(at);
    // The login ends with the slot's last session.
    if (std::none_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) { return entry.second.slot == slot; }))
        slotStates_[slot].loggedIn = false;
}

CK_RV Module::getInfo(Call&, CK_INFO_PTR info)
{
    // The scripted rule is asked before the argument check, so a rule can fail the call even with
    // a null info pointer.
    if (const auto failure = scripted("C_GetInfo", nullptr))
        return *failure;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    *info = CK_INFO{};
    // Always reports Cryptoki 2.40, whatever library version the configuration gives.
    info->cryptokiVersion = {2, 40};
    padded(info->manufacturerID, loaded_.config.manufacturer);
    info->flags = 0;
    padded(info->libraryDescription, loaded_.config.description);
    info->libraryVersion = loaded_.config.version;
    return CKR_OK;
}

CK_RV Module::getSlotList(Call& call, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    // Follows the PKCS#11 two-call pattern, where a null list only reports the count. The scripted
    // detail is 1 for present-only lists and 0 otherwise, so a rule can target either kind.
    call.number("present", tokenPresent ? 1 : 0);
    if (const auto failure = scripted("C_GetSlotList", nullptr, CK_ULONG(tokenPresent ? 1 : 0)))
        return *failure;
    if (!count)
        return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> ids;
    for (const Slot& slot : loaded_.slots) {
        if (!tokenPresent || slot.config.token)
            ids.push_back(slot.config.id);
    }
    // Example: three slots, two with a token, tokenPresent true and *count 1. The call answers
    // CKR_BUFFER_TOO_SMALL with *count 2 and writes nothing.
    if (list && *count < ids.size()) {
        *count = ids.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    if (list)
        std::copy(ids.begin(), ids.end(), list);
    *count = ids.size();
    return CKR_OK;
}

CK_RV Module::getSlotInfo(Call& call, CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info)
{
    call.number("slot", slotId);
    // The slot is looked up before the scripted rule so that slot rules can apply. An unknown id
    // fails without touching any rule.
    Slot* slot = findSlot(slotId);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (const auto failure = scripted("C_GetSlotInfo", slot))
        return *failure;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    *info = CK_SLOT_INFO{};
    padded(info->slotDescription, slot->config.description);
    padded(info->manufacturerID, loaded_.config.manufacturer);
    // Every slot is reported as a removable hardware slot; only the token-present bit follows the
    // configuration.
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot->config.token ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV Module::getTokenInfo(Call& call, CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info)
{
    call.number("slot", slotId);
    Slot* slot = findSlot(slotId);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (const auto failure = scripted("C_GetTokenInfo", slot))
        return *failure;
    // A missing token is refused before an unrecognised one, and both come after the scripted
    // rules, so a rule can fail the call even for an empty slot.
    if (!slot->config.token)
        return CKR_TOKEN_NOT_PRESENT;
    if (!slot->config.recognised)
        return CKR_TOKEN_NOT_RECOGNIZED;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    // Counts the entries of sessions_ on this slot, keeping only read-write ones when asked.
    // Sessions marked removed are still entries and are counted.
    const auto sessionCount = [&](bool readWriteOnly) {
        return static_cast<CK_ULONG>(std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
            return entry.second.slot == slotId && (!readWriteOnly || (entry.second.flags & CKF_RW_SESSION));
        }));
    };
    *info = CK_TOKEN_INFO{};
    padded(info->label, slot->config.label);
    padded(info->manufacturerID, loaded_.config.manufacturer);
    padded(info->model, slot->config.model);
    padded(info->serialNumber, slot->config.serial);
    // Flags come straight from the configuration. login reads CKF_USER_PIN_LOCKED from here, and
    // signInit reads CKF_LOGIN_REQUIRED.
    info->flags = slot->config.flags;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = sessionCount(false);
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulRwSessionCount = sessionCount(true);
    // This is the same 4 to 64 range that setPin enforces on a new PIN.
    info->ulMaxPinLen = 64;
    info->ulMinPinLen = 4;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    // No clock is reported, so the time field is all spaces.
    std::memset(info->utcTime, ' ', sizeof info->utcTime);
    return CKR_OK;
}

CK_RV Module::getMechanismList(Call& call, CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
{
    call.number("slot", slotId);
    Slot* slot = findSlot(slotId);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (const auto failure = scripted("C_GetMechanismList", slot))
        return *failure;
    if (!count)
        return CKR_ARGUMENTS_BAD;
    const auto& mechanisms = slot->config.mechanisms;
    // Same two-call rule as getSlotList: a null list only reports how many mechanisms the slot
    // has.
    if (list && *count < mechanisms.size()) {
        *count = mechanisms.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    if (list)
        std::copy(mechanisms.begin(), mechanisms.end(), list);
    *count = mechanisms.size();
    return CKR_OK;
}

CK_RV Module::getMechanismInfo(Call& call, CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info)
{
    call.number("slot", slotId).field("mechanism", hex(type));
    Slot* slot = findSlot(slotId);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (const auto failure = scripted("C_GetMechanismInfo", slot))
        return *failure;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    if (!mechanismAllowed(*slot, type))
        return CKR_MECHANISM_INVALID;
    *info = CK_MECHANISM_INFO{};
    // Digest mechanisms get CKF_DIGEST and no key sizes. Every other listed mechanism is described
    // as RSA signing with 512 to 4096 bit keys, and gets CKF_VERIFY only if isVerifyMechanism
    // accepts it.
    if (isDigestMechanism(type)) {
        info->flags = CKF_HW | CKF_DIGEST;
    } else {
        info->ulMinKeySize = 512;
        info->ulMaxKeySize = 4096;
        info->flags = CKF_HW | CKF_SIGN | (isVerifyMechanism(type) ? CKF_VERIFY : 0);
    }
    return CKR_OK;
}

CK_RV Module::openSession(Call& call, CK_SLOT_ID slotId, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                          CK_SESSION_HANDLE_PTR handle)
{
    // Checks run in this order: slot id, scripted rule, token present, token recognised, serial
    // flag, then the output pointer. The application pointer and notify callback are not used.
    call.number("slot", slotId).field("flags", hex(flags));
    Slot* slot = findSlot(slotId);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (const auto failure = scripted("C_OpenSession", slot))
        return *failure;
    if (!slot->config.token)
        return CKR_TOKEN_NOT_PRESENT;
    if (!slot->config.recognised)
        return CKR_TOKEN_NOT_RECOGNIZED;
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (!handle)
        return CKR_ARGUMENTS_BAD;
    Session session;
    session.slot = slotId;
    session.flags = flags;
    *handle = nextSession_++;
    sessions_[*handle] = std::move(session);
    return CKR_OK;
}

CK_RV Module::closeSession(Call& call, CK_SESSION_HANDLE handle)
{
    call.session(handle);
    // Uses the map directly rather than sessionOf, so a session whose card went can still be
    // closed. If its slot left the configuration, findSlot gives null and only file-wide rules
    // apply.
    const auto found = sessions_.find(handle);
    if (found == sessions_.end())
        return CKR_SESSION_HANDLE_INVALID;
    if (const auto failure = scripted("C_CloseSession", findSlot(found->second.slot)))
        return *failure;
    closeSessionAt(found);
    return CKR_OK;
}

CK_RV Module::closeAllSessions(Call& call, CK_SLOT_ID slotId)
{
    call.number("slot", slotId);
    Slot* slot = findSlot(slotId);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (const auto failure = scripted("C_CloseAllSessions", slot))
        return *failure;
    // Erases directly instead of through closeSessionAt. The slot's login is dropped below even
    // when the slot had no sessions.
    for (auto at = sessions_.begin(); at != sessions_.end();) {
        if (at->second.slot == slotId)
            at = sessions_.erase(at);
        else
            ++at;
    }
    slotStates_[slotId].loggedIn = false;
    return CKR_OK;
}

CK_RV Module::getSessionInfo(Call& call, CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    if (const CK_RV result = enter("C_GetSessionInfo", call, handle, session, slot); result != CKR_OK)
        return result;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    const bool readWrite = (session->flags & CKF_RW_SESSION) != 0;
    const bool loggedIn = slotStates_[session->slot].loggedIn;
    *info = CK_SESSION_INFO{};
    info->slotID = session->slot;
    // The state follows the slot-wide login and the session's own read-write flag. For example, a
    // read-only session on a logged-in slot is CKS_RO_USER_FUNCTIONS.
    info->state = loggedIn ? (readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS)
                           : (readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
    info->flags = session->flags;
    info->ulDeviceError = 0;
    return CKR_OK;
}

CK_RV Module::login(Call& call, CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    // The PIN goes on the trace line in hex. Checks run in this order: pointer and length, then
    // the session (skipped only for a vendor type with handle 0), then the scripted rule with the
    // user type as its detail, then the kind of user.
    call.session(handle).field("user", hex(user)).field("value", hexBytes(pin, length));
    if (!pin && length != 0)
        return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    Slot* slot = nullptr;
    // Vendor settings may come before any session, with handle 0.
    if (!(isVendorUserType(user) && handle == 0)) {
        if (const CK_RV result = sessionOf(handle, session, slot); result != CKR_OK)
            return result;
    }
    if (const auto failure = scripted("C_Login", slot, user))
        return *failure;

    if (isVendorUserType(user)) {
        // Vendor settings are stored per user type, each value replacing the one before, and no
        // login state is touched. The sign-policy setting must be the single character '0' or '1';
        // other types accept any bytes, empty included.
        Bytes value = inputBytes(pin, length);
        if (user == CKU_VENDOR_SIGNPOLICY && (value.size() != 1 || (value[0] != '0' && value[0] != '1')))
            return CKR_ARGUMENTS_BAD;
        settings_[user] = std::move(value);
        return CKR_OK;
    }
    // Only the normal user can log in; CKU_SO and CKU_CONTEXT_SPECIFIC are refused.
    if (user != CKU_USER)
        return CKR_USER_TYPE_INVALID;
    SlotState& state = slotStates_[slot->config.id];
    if (state.loggedIn)
        return CKR_USER_ALREADY_LOGGED_IN;
    // The lock comes only from the configured token flags; wrong PINs are not counted toward it.
    if (slot->config.flags & CKF_USER_PIN_LOCKED)
        return CKR_PIN_LOCKED;
    // A null PIN, which must come with length 0, stands for entry on the reader's PIN pad. The
    // result of that entry is the configured pinpad value, and CKR_OK logs in.
    if (!pin) {  // the reader's PIN pad
        if (slot->config.pinpad != CKR_OK)
            return slot->config.pinpad;
    } else if (!slot->config.pin || std::string(reinterpret_cast<const char*>(pin), length) != currentPin(*slot)) {
        // Reached when the slot has no configured PIN, or when exactly length bytes of the typed
        // PIN differ from currentPin.
        return CKR_PIN_INCORRECT;
    }
    state.loggedIn = true;
    return CKR_OK;
}

// Ends the slot-wide login for every session on the slot; the sessions themselves stay open.
CK_RV Module::logout(Call& call, CK_SESSION_HANDLE handle)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    if (const CK_RV result = enter("C_Logout", call, handle, session, slot); result != CKR_OK)
        return result;
    SlotState& state = slotStates_[slot->config.id];
    if (!state.loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    state.loggedIn = false;
    return CKR_OK;
}

CK_RV Module::setPin(Call& call, CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                     CK_UTF8CHAR_PTR newPin, CK_ULONG newLength)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    // Both PINs are traced before the session check, so refused calls still show them.
    call.field("old", hexBytes(oldPin, oldLength)).field("new", hexBytes(newPin, newLength));
    if (const CK_RV result = enter("C_SetPIN", call, handle, session, slot); result != CKR_OK)
        return result;
    if ((!oldPin && oldLength) || (!newPin && newLength))
        return CKR_ARGUMENTS_BAD;
    // Two PINs of exactly one zero byte each ask for the vendor's PIN-change dialog. The
    // configured pinChange is returned at once, before the read-only, lock and PIN checks, and
    // nothing is stored.
    const bool dialog = oldPin && oldLength == 1 && oldPin[0] == 0 && newPin && newLength == 1 && newPin[0] == 0;
    if (dialog)
        return slot->config.pinChange;
    // After the dialog case, the checks run in this order: read-write session, lock, old PIN, then
    // new length. A null new PIN with length 0 fails the length check, so newPin is never read
    // when null.
    if (!(session->flags & CKF_RW_SESSION))
        return CKR_SESSION_READ_ONLY;
    if (slot->config.flags & CKF_USER_PIN_LOCKED)
        return CKR_PIN_LOCKED;
    if (!oldPin || !slot->config.pin ||
        std::string(reinterpret_cast<const char*>(oldPin), oldLength) != currentPin(*slot))
        return CKR_PIN_INCORRECT;
    // The range matches the ulMinPinLen and ulMaxPinLen that getTokenInfo reports.
    if (newLength < 4 || newLength > 64)
        return CKR_PIN_LEN_RANGE;
    SlotState& state = slotStates_[slot->config.id];
    // The new PIN is tied to the configured PIN it replaced (see currentPin), and the login state
    // is left as it was.
    state.changedPin.emplace(reinterpret_cast<const char*>(newPin), newLength);
    state.changedFrom = slot->config.pin;
    return CKR_OK;
}

}  // namespace vendormodule
