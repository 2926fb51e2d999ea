// Interfaces of the client's own components that the patch program calls:
// the hash component "Hashwell.clsCrypto" (_ICCryptoUtil: the older password
// hash and number-base conversion) and the archive component (_ICArchive:
// zips files). Only the slots the program calls have names; the others are
// reserved so that those sit at their numbers, and a component answers them
// with E_NOTIMPL.
#pragma once

#include "keyvance/iclog.h"

inline constexpr IID IID__ICCryptoUtil = {0x0F6D7B04, 0xB770, 0x4020, {0x96, 0xA7, 0x53, 0x12, 0xCB, 0xC9, 0x49, 0x33}};
inline constexpr OLECHAR PROGID_HashwellCrypto[] = u"Hashwell.clsCrypto";

inline constexpr IID IID__ICArchive = {0xAEB3CFCA, 0x8B0B, 0x483F, {0xBF, 0x59, 0xA8, 0xD0, 0xEF, 0xF2, 0x62, 0x32}};
inline constexpr CLSID CLSID_Archive = {0x7DBF79E6, 0x1D60, 0x460E, {0x8E, 0x1C, 0x8C, 0x00, 0x11, 0x9C, 0x5C, 0x3C}};

struct _ICCryptoUtil : IDispatch {
    static constexpr IID iid = IID__ICCryptoUtil;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT Reserved13() = 0;
    virtual HRESULT Reserved14() = 0;
    virtual HRESULT Reserved15() = 0;
    // The client's older password hash of a user id and password.
    virtual HRESULT HashPasswordOld(BSTR UserID, BSTR Password, BSTR* pVal) = 0;  // 16
    // Rewrites an unsigned number of any length from base BaseIn into base
    // BaseOut; status 0 on success.
    virtual HRESULT ConvertNumberBase(BSTR Number, LONG BaseIn, BSTR* Result, LONG BaseOut, LONG* pVal) = 0;  // 17
    virtual HRESULT Reserved18() = 0;
    virtual HRESULT Reserved19() = 0;
    virtual HRESULT SetLogger(_ICLog* Logger) = 0;  // 20: the logger the component writes through

protected:
    ~_ICCryptoUtil() = default;
};

// Settings of an archive run, passed by reference. The component gives the
// fields their meaning; the patch program passes 0, 0, the folder that
// receives the archive, 1, 0, 1, 0.
struct ArchiveSettings {
    LONG Setting1;
    LONG Setting2;
    BSTR Folder;
    LONG Setting4;
    LONG Setting5;
    LONG Setting6;
    LONG Setting7;
};

// The files to put into an archive, passed by reference: Files is a
// one-dimensional SAFEARRAY of BSTR paths with Count elements.
struct ArchiveFileList {
    LONG Count;
    SAFEARRAY* Files;
};

struct _ICArchive : IDispatch {
    static constexpr IID iid = IID__ICArchive;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    // Writes the listed files into the archive ArchiveName in the settings' folder.
    virtual HRESULT CreateArchive(BSTR ArchiveName) = 0;  // 11
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT SetSettings(ArchiveSettings* Settings) = 0;  // 13
    virtual HRESULT Reserved14() = 0;
    virtual HRESULT Reserved15() = 0;
    virtual HRESULT Reserved16() = 0;
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT SetFileList(ArchiveFileList* Files) = 0;  // 18
    virtual HRESULT Reserved19() = 0;
    virtual HRESULT Reserved20() = 0;
    virtual HRESULT Reserved21() = 0;
    virtual HRESULT Reserved22() = 0;
    virtual HRESULT Reserved23() = 0;
    virtual HRESULT Reserved24() = 0;
    virtual HRESULT Reserved25() = 0;
    virtual HRESULT Reserved26() = 0;
    virtual HRESULT Reserved27() = 0;
    virtual HRESULT Reserved28() = 0;
    virtual HRESULT SetLogger(_ICLog* Logger) = 0;  // 29: the logger the component writes through

protected:
    ~_ICArchive() = default;
};
