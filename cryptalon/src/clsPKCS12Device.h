// clsPKCS12Device: the software crypto device over a PKCS#12 key file and
// the password given with each call. It answers the three device
// interfaces: _ICDevice (certificate count and object, signing, the login
// check), _ICPKCS7Device (what PKCS#7 signing needs) and _ICDeviceCfg (file
// path, state, kind, log object).
//
// The object keeps only the file path (parameter ECdp_FILENAME). Every call
// that needs the key opens the file with its password and drops everything
// again before it returns. The login slots (clsPKCS12Device_login.cpp) read
// the file through the certificate kit, the certificate count and the signing
// (clsPKCS12Device_signing.cpp) through the CryptoQM library, and the slots
// that need no key live in clsPKCS12Device.cpp.
//
// Every slot that reads the file reports the same file problems the same
// way: no path or nothing at the path ECer_FILENOTFOUND; something there
// that is no regular file, cannot be opened or is larger than a key file can
// be ECer_FILEOPEN; a password that does not open the file ECer_BADPASSWORD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "certkit/bytes.h"
#include "certkit/pkcs12_key_provider.h"
#include "common/instance_counter.h"
#include "common/method_frame.h"
#include "dispinterfaces.h"
#include "keyvance/device.h"
#include "winplat/comutil.h"
#include "winplat/objectkit.h"

namespace pkcs12device {

// A password as the key files take it, up to its first NUL (the password is
// a C string for both readers), in the two spellings that both readers try
// in this order: its characters in the ANSI code page, each byte standing for
// one character where a key derivation takes characters (as the system's own
// files were made), then the characters themselves (as other tools, openssl
// among them, make files). Wiped when freed. A NULL BSTR is the empty
// password.
class KeyFilePassword {
public:
    // Keeps a view of `password`, which must outlive the object.
    explicit KeyFilePassword(BSTR password);

    // The ANSI bytes, with a terminating zero that view() leaves out.
    const char* c_str() const noexcept { return reinterpret_cast<const char*>(ansi_.data()); }
    certkit::ByteView view() const noexcept { return {ansi_.data(), ansi_.size() - 1}; }

    // The characters as UTF-16 and as UTF-8; both empty when they are not
    // whole characters (an unpaired surrogate), which the certificate kit
    // could not hand over, so that neither reader tries them.
    std::u16string_view characters() const noexcept { return characters_; }
    certkit::ByteView utf8() const noexcept { return utf8_; }

private:
    certkit::SecureBytes ansi_;
    std::u16string_view characters_;
    certkit::SecureBytes utf8_;
};

}  // namespace pkcs12device

class clsPKCS12Device : public winplat::ComClass<_clsPKCS12Device, _ICDevice, _ICPKCS7Device, _ICDeviceCfg> {
public:
    // _ICDevice (SignData serves _ICPKCS7Device slot 8 as well)
    HRESULT get_CertificateCount(BSTR Password, LONG* pVal) override;
    HRESULT get_Certificate(BSTR Password, LONG Index, _ICCertificate** pVal) override;
    HRESULT SignData(BSTR Password, SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** DataOut, LONG* pVal) override;
    HRESULT VerifyCertificate(BSTR Password, LONG Reserved, _ICCertificate** Certificate, BSTR* IDCertificate,
                              LONG* pVal) override;
    HRESULT Open(BSTR Password, LONG* pVal) override;
    HRESULT Close(LONG* pVal) override;

    // _ICPKCS7Device
    HRESULT get_IsSupported(LONG Function, LONG* pVal) override;
    HRESULT DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal) override;
    HRESULT GetCert(BSTR Password, SAFEARRAY** Certificate, LONG* pVal) override;
    HRESULT GetCertChain(BSTR Password, SAFEARRAY** Certificate, LONG* pVal) override;
    HRESULT unwrapKey(SAFEARRAY** WrappedKey, BSTR Algorithm, SAFEARRAY** Key, LONG* pVal) override;
    HRESULT DecryptData(SAFEARRAY** Key, SAFEARRAY** IV, SAFEARRAY** Data, BSTR Algorithm, SAFEARRAY** DataOut,
                        LONG* pVal) override;
    HRESULT VerifyData(SAFEARRAY** Data, SAFEARRAY** PublicKey, SAFEARRAY** Signature, BSTR Algorithm,
                       LONG* pVal) override;

    // _ICDeviceCfg
    HRESULT get_ProgID(BSTR* pVal) override;
    HRESULT get_State(LONG* pVal) override;
    HRESULT get_Param(LONG Param, BSTR* pVal) override;
    HRESULT put_Param(LONG Param, BSTR Value) override;
    HRESULT get_DeviceType(LONG* pVal) override;
    HRESULT get_LogObject(_ICLog** pVal) override;
    HRESULT putref_LogObject(_ICLog* Logger) override;

private:
    // What a look at the path finds, before anything reads the file.
    enum class KeyFileProbe {
        readable,    // a regular file that opens for reading
        tooLarge,    // the same, but larger than any key file the readers take
        unreadable,  // something is there, but no regular file, or it does not open
        missing,     // no path set, or nothing at the path
    };

    common::LogOwner logOwner() const noexcept { return {"clsPKCS12Device", instance_}; }

    // The path as the file system takes it (UTF-8); nothing when no path is
    // set or when it cannot name a file (an embedded NUL).
    std::optional<std::string> fileSystemPath() const;
    // Looks at the path without reading the file; only a regular file is
    // opened, so a FIFO or a device is never waited on or woken.
    KeyFileProbe probeKeyFile() const;
    // The first step of every slot that reads the file: 0 when it can be
    // read, else its error line and ECer_FILENOTFOUND or ECer_FILEOPEN.
    HRESULT requireReadableFile(const common::MethodFrame& frame) const;

    // Login slots: opens the file with the password through the certificate
    // kit (a kit failure is thrown to the method's frame), writing
    // `openedLine` once it is open.
    HRESULT openKeyFile(const common::MethodFrame& frame, const pkcs12device::KeyFilePassword& password,
                        certkit::Pkcs12KeyProvider& provider, std::string_view openedLine) const;
    // Login slots: opens the file and takes its signing certificate: 0, or
    // the status with its error line.
    HRESULT readSigningCertificate(const common::MethodFrame& frame, BSTR Password,
                                   std::optional<certkit::X509Certificate>& certificate) const;
    // The body of GetCert, once its arguments are checked.
    HRESULT copyCertificateTo(const common::MethodFrame& frame, BSTR Password, SAFEARRAY** Certificate) const;

    // Certificate count and signing: inside a catch handler around the
    // CryptoQM reader (opening the file, listing and selecting containers),
    // the status of the failure being handled. Whatever the reader threw, a
    // password that the certificate kit also finds does not open the file
    // is ECer_BADPASSWORD: the reader often sees a wrong password only as a
    // padding or decoding error.
    HRESULT statusOfReaderFailure(const common::MethodFrame& frame,
                                  const pkcs12device::KeyFilePassword& password) const noexcept;
    // The body of SignData, once its arguments are checked.
    HRESULT signWithFirstContainer(const common::MethodFrame& frame, const pkcs12device::KeyFilePassword& password,
                                   SAFEARRAY* data, BSTR Algorithm, SAFEARRAY** DataOut) const;

    winplat::BStr path_;
    const LONG instance_ = common::nextInstanceNumber<clsPKCS12Device>();
};
