/*
 * Keeps an ordered list of attribute objects, reached by position or by OID text. Every OID lookup
 * asks each entry through its own get_OID and walks a copy of the list, because that call leaves
 * this object and may change the list. Add and AddNew refuse an OID already present. Most methods
 * return S_OK and report their status through *pVal, either an ECer code or an HRESULT. Removal
 * erases an entry before releasing it, and destruction empties the list from the back.
 */
#include "clsAttributes.h"

#include <utility>

#include "clsAttribute.h"
#include "common/status_codes.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"

namespace {

// An entry's OID as its get_OID gives it: NULL when the call gives NULL or
// fails (its HRESULT into *failure when asked for).
winplat::BStr entryOid(_ICAttribute* entry, HRESULT* failure = nullptr)
{
    winplat::BStr oid;
    const HRESULT hr = entry->get_OID(oid.put());
    if (FAILED(hr)) {
        // Reset so that whatever a failing call left in the output is not treated as an OID.
        oid.reset();
        if (failure != nullptr) *failure = hr;
    }
    return oid;
}

// A non-NULL OID matches the same UTF-16 text (case and every character
// counted); NULL matches only NULL.
bool oidMatches(BSTR wanted, const winplat::BStr& entryOid)
{
    if (wanted == nullptr || !entryOid) return wanted == nullptr && !entryOid;
    return winplat::bstrView(wanted) == entryOid.view();
}

}  // namespace

clsAttributes::~clsAttributes()
{
    // A destructor cannot report, so RemoveAll's status is dropped.
    LONG ignored = 0;
    RemoveAll(&ignored);
}

winplat::ComPtr<_ICAttribute> clsAttributes::findByOid(BSTR OID) const
{
    // Walking a copy keeps the loop valid even if a get_OID call changes entries_. Copying can
    // throw, and every caller catches it.
    const Entries snapshot = entries_;
    for (const auto& entry : snapshot) {
        if (oidMatches(OID, entryOid(entry.get()))) return entry;
    }
    return {};
}

void clsAttributes::removeEntry(Entries::size_type index) noexcept
{
    winplat::ComPtr<_ICAttribute> removed = std::move(entries_[index]);
    entries_.erase(entries_.begin() + static_cast<Entries::difference_type>(index));
    // removed releases the entry here, once the array is whole again.
}

LONG clsAttributes::append(const winplat::ComPtr<_ICAttribute>& entry) noexcept
{
    // The method is noexcept, so an allocation failure becomes ECer_UNEXPECTED. A return of 0
    // means appended, the same success value *pVal carries elsewhere.
    try {
        entries_.push_back(entry);
        return 0;
    } catch (...) {
        return ECer_UNEXPECTED;
    }
}

HRESULT clsAttributes::RemoveAll(LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    // Empties from the back, re-reading the size each pass. It stops at the first failed removal
    // and leaves the remaining entries in place.
    while (!entries_.empty()) {
        LONG status = 0;
        const HRESULT hr = RemoveAt(static_cast<LONG>(entries_.size() - 1), &status);
        if (FAILED(hr) || status != 0) {
            *pVal = FAILED(hr) ? hr : status;
            break;
        }
    }
    return S_OK;
}

HRESULT clsAttributes::get_Count(LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = static_cast<LONG>(entries_.size());
    return S_OK;
}

HRESULT clsAttributes::get_ItemByOID(BSTR OID, _ICAttribute** pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    try {
        const auto found = findByOid(OID);
        // A missing OID is this method's own return value, not a status in *pVal as in Add.
        return found ? found.copyTo(pVal) : ECer_NOTFOUND;
    } catch (...) {
        return ECer_UNEXPECTED;
    }
}

HRESULT clsAttributes::get_Item(LONG index, _ICAttribute** pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    // Negative and past-the-end indexes both give ECer_NOTFOUND. The cast happens only after the
    // sign check, so a negative index never wraps to a large size.
    if (index < 0 || static_cast<Entries::size_type>(index) >= entries_.size()) return ECer_NOTFOUND;
    return entries_[static_cast<Entries::size_type>(index)].copyTo(pVal);
}

HRESULT clsAttributes::Add(_ICAttribute* Attribute, LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    try {
        // A null attribute is reported through *pVal with S_OK, like the other outcomes below.
        if (Attribute == nullptr) {
            *pVal = E_INVALIDARG;
            return S_OK;
        }
        const winplat::ComPtr<_ICAttribute> entry(Attribute);
        winplat::BStr oid;
        // The candidate's own OID is the key. A candidate whose get_OID gives NULL is therefore
        // refused when an entry already gives NULL.
        if (const HRESULT hr = entry->get_OID(oid.put()); FAILED(hr)) {
            *pVal = hr;
            return S_OK;
        }
        *pVal = findByOid(oid.get()) ? ECer_DUPLICATE : append(entry);
    } catch (...) {
        *pVal = ECer_UNEXPECTED;
    }
    return S_OK;
}

HRESULT clsAttributes::AddNew(BSTR OID, VARIANT Value, LONG Type, LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    try {
        if (findByOid(OID)) {
            *pVal = ECer_DUPLICATE;
            return S_OK;
        }
        winplat::ComPtr<_ICAttribute> attribute;
        // A failed creation and a success that yields no pointer are both reported as
        // ECer_NOCERTOBJECT.
        if (FAILED(CoCreateInstance(CLSID_clsAttribute, nullptr, CLSCTX_ALL, _ICAttribute::iid, attribute.putVoid())) ||
            !attribute) {
            *pVal = ECer_NOCERTOBJECT;
            return S_OK;
        }
        HRESULT hr = attribute->put_OID(OID);
        if (SUCCEEDED(hr)) hr = attribute->put_Type(Type);  // empties the value, so the value goes last
        if (SUCCEEDED(hr)) hr = attribute->put_Value(Value);
        *pVal = FAILED(hr) ? hr : append(attribute);
    } catch (...) {
        *pVal = ECer_UNEXPECTED;
    }
    return S_OK;
}

HRESULT clsAttributes::Remove(BSTR OID, LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    try {
        *pVal = ECer_NOTFOUND;
        const Entries snapshot = entries_;
        for (const auto& entry : snapshot) {
            HRESULT failure = S_OK;
            const winplat::BStr oid = entryOid(entry.get(), &failure);
            if (FAILED(failure)) {
                *pVal = failure;
                continue;
            }
            if (!oidMatches(OID, oid)) continue;
            // The entry is taken out where it stands now (a get_OID may have
            // changed the array), by identity.
            for (Entries::size_type i = 0; i < entries_.size(); ++i) {
                if (entries_[i] == entry) {
                    removeEntry(i);
                    *pVal = 0;
                    break;
                }
            }
            // Only the first match is handled. If that entry has already left entries_, *pVal
            // keeps its earlier value.
            break;
        }
    } catch (...) {
        *pVal = ECer_UNEXPECTED;
    }
    return S_OK;
}

HRESULT clsAttributes::RemoveAt(LONG index, LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    // An out-of-range index is reported as a status, not as a failed call.
    if (index < 0 || static_cast<Entries::size_type>(index) >= entries_.size()) {
        *pVal = ECer_NOTFOUND;
        return S_OK;
    }
    removeEntry(static_cast<Entries::size_type>(index));
    *pVal = 0;
    return S_OK;
}
