// clsAttributes, the COM class Signatrix.clsAttributes: an ordered collection
// of _ICAttribute entries whose OIDs are unique as far as Add and AddNew see
// them. Entries keep the order they were added in; removing one closes the
// gap. Any object answering _ICAttribute can be an entry; each entry's OID is
// read through its get_OID whenever the collection searches.
//
// The status methods (RemoveAll, Add, AddNew, Remove, RemoveAt) return S_OK
// and put 0 or a status code into *pVal: ECer_NOTFOUND (0x80041017) for an
// OID or index that is not there, ECer_DUPLICATE (0x80041018) for an OID
// already present, ECer_NOCERTOBJECT (0x80041016) when AddNew cannot create
// the attribute object, ECer_UNEXPECTED (0x80041001) for a failure inside,
// E_INVALIDARG for Add with a NULL attribute. The getters return their status
// as the HRESULT. The object writes no log lines.
#pragma once

#include <vector>

#include "dispinterfaces.h"
#include "keyvance/pkcs7.h"
#include "winplat/comptr.h"
#include "winplat/objectkit.h"

inline constexpr CLSID CLSID_clsAttributes = {
    0x56C86729, 0x3EE6, 0x40E2, {0xBB, 0xF6, 0x33, 0x88, 0xC6, 0x0C, 0x64, 0x6F}};

class clsAttributes : public winplat::ComClass<_clsAttributes, _ICAttributes> {
public:
    ~clsAttributes();

    // Removes every entry, last first.
    HRESULT RemoveAll(LONG* pVal) override;
    HRESULT get_Count(LONG* pVal) override;
    // The first entry with that OID (exact text; NULL matches only an entry
    // whose get_OID gives NULL or fails); ECer_NOTFOUND when none.
    HRESULT get_ItemByOID(BSTR OID, _ICAttribute** pVal) override;
    // The entry at a 0-based index; ECer_NOTFOUND outside 0..count-1.
    HRESULT get_Item(LONG index, _ICAttribute** pVal) override;
    // Appends an existing attribute (one reference held).
    HRESULT Add(_ICAttribute* Attribute, LONG* pVal) override;
    // Creates a clsAttribute through COM, fills it with put_OID, put_Type and
    // put_Value and appends it.
    HRESULT AddNew(BSTR OID, VARIANT Value, LONG Type, LONG* pVal) override;
    // Removes the first entry with that OID.
    HRESULT Remove(BSTR OID, LONG* pVal) override;
    HRESULT RemoveAt(LONG index, LONG* pVal) override;

private:
    using Entries = std::vector<winplat::ComPtr<_ICAttribute>>;

    // The first entry (of a snapshot, so that an entry calling back into the
    // collection cannot disturb the search) whose OID matches; empty if none.
    winplat::ComPtr<_ICAttribute> findByOid(BSTR OID) const;
    // Takes the entry out of the array and releases it after the array is
    // consistent again.
    void removeEntry(Entries::size_type index) noexcept;
    // Appends an entry: 0, or ECer_UNEXPECTED when it cannot be stored.
    LONG append(const winplat::ComPtr<_ICAttribute>& entry) noexcept;

    Entries entries_;
};
