// Object search and attributes of the stand-in module.
#include <algorithm>
#include <cstring>

#include "module.h"

namespace vendormodule {

// Each requested attribute is filled on its own, and all of them are processed even after an
// error. The return value is the error of the last failing attribute, or CKR_OK. A private object
// seen before login answers CKR_OBJECT_HANDLE_INVALID.
CK_RV Module::getAttributeValue(Call& call, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle,
                                CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    call.number("object", objectHandle).number("count", count);
    if (const CK_RV result = enter("C_GetAttributeValue", call, handle, session, slot); result != CKR_OK)
        return result;
    if (!attributes && count)
        return CKR_ARGUMENTS_BAD;
    const Object* object = visibleObject(*slot, objectHandle);
    if (!object)
        return CKR_OBJECT_HANDLE_INVALID;
    CK_RV result = CKR_OK;
    for (CK_ULONG index = 0; index < count; ++index) {
        CK_ATTRIBUTE& attribute = attributes[index];
        const auto found = object->attributes.find(attribute.type);
        // The sensitive check comes first, so an attribute that is both stored and sensitive is
        // never shown. A null pValue asks only for the length. A short buffer gets
        // CK_UNAVAILABLE_INFORMATION rather than the needed size.
        if (object->sensitive.count(attribute.type)) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_SENSITIVE;
        } else if (found == object->attributes.end()) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (!attribute.pValue) {
            attribute.ulValueLen = found->second.size();
        } else if (attribute.ulValueLen < found->second.size()) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            std::copy(found->second.begin(), found->second.end(), static_cast<CK_BYTE_PTR>(attribute.pValue));
            attribute.ulValueLen = found->second.size();
        }
    }
    return result;
}

// The whole search runs here: matching handles are saved in the session, and findObjects only
// pages through them. A login after this call does not change the result.
CK_RV Module::findObjectsInit(Call& call, CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    call.number("count", count);
    if (const CK_RV result = enter("C_FindObjectsInit", call, handle, session, slot); result != CKR_OK)
        return result;
    if (!attributes && count)
        return CKR_ARGUMENTS_BAD;
    if (session->finding)
        return CKR_OPERATION_ACTIVE;
    session->found.clear();
    for (const Object& object : slot->objects) {
        if (!visibleObject(*slot, object.handle))
            continue;
        // An attribute matches only on equal length and equal bytes. A zero-length template value
        // matches only a zero-length attribute, and an empty template matches every visible
        // object.
        const bool matches = std::all_of(attributes, attributes + count, [&](const CK_ATTRIBUTE& wanted) {
            const auto found = object.attributes.find(wanted.type);
            if (found == object.attributes.end() || found->second.size() != wanted.ulValueLen)
                return false;
            return wanted.ulValueLen == 0 || (wanted.pValue &&
                                              std::memcmp(found->second.data(), wanted.pValue, wanted.ulValueLen) == 0);
        });
        if (matches)
            session->found.push_back(object.handle);
    }
    session->nextFound = 0;
    session->finding = true;
    return CKR_OK;
}

// Hands out at most maximum handles, starting where the last call stopped. Once all are given,
// *count is 0 and the search stays active until findObjectsFinal.
CK_RV Module::findObjects(Call& call, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maximum,
                          CK_ULONG_PTR count)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    call.number("count", maximum);
    if (const CK_RV result = enter("C_FindObjects", call, handle, session, slot); result != CKR_OK)
        return result;
    if (!session->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!count || (!objects && maximum))
        return CKR_ARGUMENTS_BAD;
    // nextFound never passes found.size(), because given is capped by what is left, so this
    // subtraction cannot wrap.
    const size_t available = session->found.size() - session->nextFound;
    const size_t given = std::min<size_t>(available, maximum);
    std::copy_n(session->found.begin() + static_cast<std::ptrdiff_t>(session->nextFound), given, objects);
    session->nextFound += given;
    *count = given;
    return CKR_OK;
}

// Ends the search; another call without a new findObjectsInit is refused.
CK_RV Module::findObjectsFinal(Call& call, CK_SESSION_HANDLE handle)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    if (const CK_RV result = enter("C_FindObjectsFinal", call, handle, session, slot); result != CKR_OK)
        return result;
    if (!session->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    session->finding = false;
    session->found.clear();
    return CKR_OK;
}

}  // namespace vendormodule
