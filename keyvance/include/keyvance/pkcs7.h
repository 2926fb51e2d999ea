// The PKCS#7 object's interfaces. _ICPKCS7 collects messages, has the crypto
// device that its client hands in sign them, wraps the signatures as PKCS#7
// SignedData, verifies SignedData and computes digests. _ICAttribute is one
// attribute (OID, type number, value) and _ICAttributes an ordered collection
// with unique OIDs; the object keeps one collection for signed and one for
// unsigned attributes on behalf of its client.
#pragma once

#include "keyvance/certificate.h"
#include "keyvance/iclog.h"

inline constexpr IID IID__ICPKCS7 = {0x2237376E, 0x26DC, 0x435A, {0xAC, 0x46, 0x7B, 0x23, 0x6D, 0x9F, 0xB8, 0x88}};
inline constexpr IID IID__ICAttribute = {0x58C9C6A1, 0xC163, 0x4F35, {0x94, 0x7A, 0x30, 0xBF, 0xA1, 0x44, 0xE6, 0x3F}};
inline constexpr IID IID__ICAttributes = {0x36DA4ED8, 0x505F, 0x419B, {0x8F, 0xBB, 0xF8, 0x3A, 0x17, 0x21, 0x93, 0xF7}};

struct _ICAttribute : IDispatch {
    static constexpr IID iid = IID__ICAttribute;
    virtual HRESULT get_OID(BSTR* pVal) = 0;       // 7: a copy of the OID, empty when none is set
    virtual HRESULT put_OID(BSTR OID) = 0;         // 8
    virtual HRESULT get_Type(LONG* pVal) = 0;      // 9
    virtual HRESULT put_Type(LONG Type) = 0;       // 10: also empties the value
    virtual HRESULT get_Value(VARIANT* pVal) = 0;  // 11: a copy of the value
    virtual HRESULT put_Value(VARIANT Value) = 0;  // 12: stores a copy
    // Sets OID, type and a copy of the value at once.
    virtual HRESULT InitAttribute(BSTR OID, VARIANT Value, LONG Type, LONG* pVal) = 0;  // 13

protected:
    ~_ICAttribute() = default;
};

struct _ICAttributes : IDispatch {
    static constexpr IID iid = IID__ICAttributes;
    virtual HRESULT RemoveAll(LONG* pVal) = 0;                         // 7
    virtual HRESULT get_Count(LONG* pVal) = 0;                         // 8
    virtual HRESULT get_ItemByOID(BSTR OID, _ICAttribute** pVal) = 0;  // 9: the first entry with that OID
    virtual HRESULT get_Item(LONG index, _ICAttribute** pVal) = 0;     // 10: the entry at a 0-based index
    virtual HRESULT Add(_ICAttribute* Attribute, LONG* pVal) = 0;      // 11: appends an existing attribute
    // Makes a new attribute from the arguments and appends it.
    virtual HRESULT AddNew(BSTR OID, VARIANT Value, LONG Type, LONG* pVal) = 0;  // 12
    virtual HRESULT Remove(BSTR OID, LONG* pVal) = 0;                            // 13: the first entry with that OID
    virtual HRESULT RemoveAt(LONG index, LONG* pVal) = 0;                        // 14

protected:
    ~_ICAttributes() = default;
};

struct _ICPKCS7 : IDispatch {
    static constexpr IID iid = IID__ICPKCS7;
    virtual HRESULT get_CryptoDevice(IDispatch** pVal) = 0;  // 7: the device, as IDispatch
    // Takes a device that answers _ICDevice, _ICPKCS7Device and _ICDeviceCfg;
    // an object lacking one of them is not taken.
    virtual HRESULT putref_CryptoDevice(IDispatch* device) = 0;        // 8
    virtual HRESULT get_SignedAttributes(_ICAttributes** pVal) = 0;    // 9
    virtual HRESULT get_UnsignedAttributes(_ICAttributes** pVal) = 0;  // 10
    // The single message in data format Format (*pVal names the file for ECdf_FILEPATH).
    virtual HRESULT get_Message(LONG Format, BSTR* pVal) = 0;  // 11
    virtual HRESULT put_Message(LONG Format, BSTR value) = 0;  // 12
    // Forwarded to the device's _ICDevice.
    virtual HRESULT get_CertificateCount(BSTR Password, LONG* pVal) = 0;                    // 13
    virtual HRESULT get_Certificate(BSTR Password, LONG index, _ICCertificate** pVal) = 0;  // 14
    // Checks a SignedData message; its content becomes the message.
    virtual HRESULT VerifyMessage(BSTR Data, LONG Format, LONG* pVal) = 0;  // 15
    // Signs the single message and returns its SignedData in OutFormat.
    virtual HRESULT GetSignedMessage(BSTR Password, LONG OutFormat, BSTR* Message, LONG* pVal) = 0;  // 16
    virtual HRESULT get_LogObject(_ICLog** pVal) = 0;                                                // 17
    virtual HRESULT putref_LogObject(_ICLog* Logger) = 0;                                            // 18
    virtual HRESULT Clear(LONG* pVal) = 0;  // 19: empties the message buffer and the signed messages
    // Signs the whole message buffer in one device call; ICount receives the
    // number of SignedData made.
    virtual HRESULT SignMessages(BSTR Password, BSTR SignPolicyData, LONG* ICount, LONG* pVal) = 0;  // 20
    // Entry Idx (0-based) of the signed messages, in OutFormat.
    virtual HRESULT get_SignedMessage(LONG Idx, LONG OutFormat, BSTR* Message) = 0;  // 21
    // Appends a message, given in data format Format, to the message buffer.
    virtual HRESULT AddMessage(LONG Format, BSTR inMessage, LONG* pVal) = 0;  // 22
    virtual HRESULT get_MessageCount(LONG* pVal) = 0;                         // 23
    virtual HRESULT get_SignedMessageCount(LONG* pVal) = 0;                   // 24
    // Upper-case hexadecimal digest of a text or, for InDataType 2, of a file's
    // contents; HashAlgorithm 1 SHA-1, 5 MD5, 256, 384 or 512 for SHA-2.
    virtual HRESULT GetDigest(BSTR InData, LONG InDataType, LONG HashAlgorithm, BSTR* pVal) = 0;  // 25
    // Object parameters by ECmp_* id, values "0" or "1".
    virtual HRESULT get_Param(LONG Param, BSTR* pVal) = 0;  // 26
    virtual HRESULT put_Param(LONG Param, BSTR Value) = 0;  // 27

protected:
    ~_ICPKCS7() = default;
};
