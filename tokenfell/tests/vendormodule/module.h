// The inside of the stand-in vendor module, shared by its sources: the
// loaded configuration with its objects, the sessions, and the Module that
// serves every call (README.md describes the behaviour).
//
//   loading.cpp     the configuration file and the objects' files
//   module.cpp      the call frame, slots, tokens, sessions, login, PINs
//   objects.cpp     object search and attributes
//   operations.cpp  digest, sign (single, policy, batch) and verify
//   entries.cpp     the function list and the one export
#pragma once

#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "crypto.h"

namespace vendormodule {

struct Object {
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    bool isPrivate = false;  // seen only after a login
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    std::set<CK_ATTRIBUTE_TYPE> sensitive;  // present, never shown
    RsaKey key;
};

struct Slot {
    SlotConfig config;
    std::vector<Object> objects;
};

// What the file says, with the objects' files read.
struct Loaded {
    std::string text;
    Config config;
    std::vector<Slot> slots;
};

// Reads and parses the configuration and the files it names; throws
// ConfigError.
Loaded load(const std::string& path);

// An active digest, sign or verify operation.
struct Operation {
    bool active = false;
    CK_MECHANISM_TYPE mechanism = 0;
    RsaKey key;
};

struct Session {
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    bool removed = false;  // its card was pulled
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t nextFound = 0;
    Operation digest, sign, verify;
};

struct SlotState {
    bool loggedIn = false;
    // A PIN set through C_SetPIN, valid while the configured PIN is `changedFrom`.
    std::optional<std::string> changedPin;
    std::optional<std::string> changedFrom;
};

// "0x1f"; "0x0" for 0.
std::string hex(CK_ULONG value);
// The bytes in lower-case hex; "-" for NULL.
std::string hexBytes(const void* data, CK_ULONG length);

inline Bytes inputBytes(const CK_BYTE* data, CK_ULONG length) { return data ? Bytes(data, data + length) : Bytes(); }

bool isDigestMechanism(CK_MECHANISM_TYPE mechanism);
bool isSignMechanism(CK_MECHANISM_TYPE mechanism);
bool isVerifyMechanism(CK_MECHANISM_TYPE mechanism);

// One call's trace line: "<function> [session=<n>] <field>=<value> ... -> <result>".
class Call {
public:
    explicit Call(const char* function) : function_(function) {}
    Call& field(const char* name, const std::string& value)
    {
        fields_ += ' ';
        fields_ += name;
        fields_ += '=';
        fields_ += value;
        return *this;
    }
    Call& number(const char* name, CK_ULONG value) { return field(name, std::to_string(value)); }
    // The session field goes first, whenever it is set.
    Call& session(CK_SESSION_HANDLE handle)
    {
        session_ = " session=" + std::to_string(handle);
        return *this;
    }
    std::string finished(CK_RV result) const { return function_ + session_ + fields_ + " -> " + hex(result); }

private:
    std::string function_;
    std::string session_;
    std::string fields_;
};

class Module {
public:
    // C_Initialize: reads the configuration; not under run() (nothing is
    // loaded before it).
    CK_RV initialize(CK_VOID_PTR arguments);

    // Runs one call: the lock, the initialised check, the reload, the
    // trace line; exceptions become CKR_HOST_MEMORY or CKR_GENERAL_ERROR.
    template <class Work>
    CK_RV run(const char* function, Work&& work) noexcept;

    // The calls, each with the PKCS#11 function's own arguments after the
    // trace line it fills.
    CK_RV finalize(Call& call, CK_VOID_PTR reserved);
    CK_RV getInfo(Call& call, CK_INFO_PTR info);
    CK_RV getSlotList(Call& call, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
    CK_RV getSlotInfo(Call& call, CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info);
    CK_RV getTokenInfo(Call& call, CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info);
    CK_RV getMechanismList(Call& call, CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
    CK_RV getMechanismInfo(Call& call, CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);
    CK_RV openSession(Call& call, CK_SLOT_ID slotId, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                      CK_SESSION_HANDLE_PTR handle);
    CK_RV closeSession(Call& call, CK_SESSION_HANDLE handle);
    CK_RV closeAllSessions(Call& call, CK_SLOT_ID slotId);
    CK_RV getSessionInfo(Call& call, CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info);
    CK_RV login(Call& call, CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length);
    CK_RV logout(Call& call, CK_SESSION_HANDLE handle);
    CK_RV setPin(Call& call, CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                 CK_UTF8CHAR_PTR newPin, CK_ULONG newLength);
    CK_RV getAttributeValue(Call& call, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle,
                            CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
    CK_RV findObjectsInit(Call& call, CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
    CK_RV findObjects(Call& call, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maximum,
                      CK_ULONG_PTR count);
    CK_RV findObjectsFinal(Call& call, CK_SESSION_HANDLE handle);
    CK_RV digestInit(Call& call, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism);
    CK_RV digest(Call& call, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                 CK_ULONG_PTR outLength);
    CK_RV signInit(Call& call, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV sign(Call& call, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
               CK_ULONG_PTR signatureLength);
    CK_RV verifyInit(Call& call, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV verify(Call& call, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                 CK_ULONG signatureLength);

private:
    void refresh();
    void writeTrace(const std::string& line) const;
    Slot* findSlot(CK_SLOT_ID id);
    // The scripted answer for this call, if a rule says so.
    std::optional<CK_RV> scripted(const char* function, Slot* slot, std::optional<CK_ULONG> detail = std::nullopt);
    // The open session of `handle` and its slot, or the answer refusing it.
    CK_RV sessionOf(CK_SESSION_HANDLE handle, Session*& session, Slot*& slot);
    // Session lookup plus the scripted failures of `function`.
    CK_RV enter(const char* function, Call& call, CK_SESSION_HANDLE handle, Session*& session, Slot*& slot,
                std::optional<CK_ULONG> detail = std::nullopt);
    std::string currentPin(const Slot& slot);
    Object* visibleObject(Slot& slot, CK_OBJECT_HANDLE handle);
    bool mechanismAllowed(const Slot& slot, CK_MECHANISM_TYPE mechanism) const;
    void closeSessionAt(std::map<CK_SESSION_HANDLE, Session>::iterator at);

    std::mutex mutex_;
    bool initialised_ = false;
    std::string configPath_;
    Loaded loaded_;
    std::map<CK_SESSION_HANDLE, Session> sessions_;
    CK_SESSION_HANDLE nextSession_ = 1;
    std::map<CK_SLOT_ID, SlotState> slotStates_;
    std::map<CK_USER_TYPE, Bytes> settings_;  // the vendor settings last sent
};

// The module's one instance.
Module& module();

template <class Work>
CK_RV Module::run(const char* function, Work&& work) noexcept
{
    std::lock_guard lock(mutex_);
    Call call(function);
    CK_RV result = CKR_GENERAL_ERROR;
    try {
        if (!initialised_)
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        refresh();
        result = work(call);
    } catch (const std::bad_alloc&) {
        result = CKR_HOST_MEMORY;
    } catch (...) {
        result = CKR_GENERAL_ERROR;
    }
    try {
        writeTrace(call.finished(result));
    } catch (...) {
    }
    return result;
}

}  // namespace vendormodule
