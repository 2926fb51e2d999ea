// clsPKCS12Device: the slots that need no key (configuration, capabilities,
// the digest through the helper object, the slots the device leaves empty)
// and what all slots share: the password and the look at the key file.
#include "clsPKCS12Device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include "common/log_object.h"
#include "common/status_codes.h"
#include "helper_object.h"
#include "keyvance/enums.h"
#include "support.h"
#include "winplat/text.h"

namespace pkcs12device {

namespace {

// The text in a code page, with a zero after it; nothing when the code page
// refuses it (only UTF-8 does, for an unpaired surrogate, under `flags`).
std::optional<certkit::SecureBytes> encodedWithTerminator(UINT codePage, DWORD flags, std::u16string_view text)
{
    // WideCharToMultiByte takes an int count, so a longer text is refused with bad_alloc rather
    // than being truncated.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    const int count = static_cast<int>(text.size());
    certkit::SecureBytes bytes;
    // An empty text skips the conversion and gives just the terminator: a single zero byte.
    if (count > 0) {
        // The first call, with no buffer, only measures the size needed; the second call fills
        // exactly that many bytes.
        const int needed = WideCharToMultiByte(codePage, flags, text.data(), count, nullptr, 0, nullptr, nullptr);
        if (needed <= 0)
            return std::nullopt;
        bytes.resize(static_cast<std::size_t>(needed));
        // A second call that writes a different count than the first one measured counts as a
        // refusal.
        if (WideCharToMultiByte(codePage, flags, text.data(), count, reinterpret_cast<char*>(bytes.data()), needed,
                                nullptr, nullptr) != needed)
            return std::nullopt;
    }
    // For example, "abc" in CP_ACP gives the 4 bytes 'a', 'b', 'c', 0.
    bytes.push_back(0);
    return bytes;
}

}  // namespace

KeyFilePassword::KeyFilePassword(BSTR password)
{
    const std::u16string_view text = winplat::bstrView(password);
    // The password ends at its first NUL: "pw\0x" is used as "pw".
    const std::u16string_view typed = text.substr(0, text.find(u'\0'));
    // Every character has some ANSI form ('?' for those the code page lacks).
    std::optional<certkit::SecureBytes> ansi = encodedWithTerminator(CP_ACP, 0, typed);
    if (!ansi)
        throw std::bad_alloc();
    ansi_ = std::move(*ansi);
    // For an unpaired surrogate the UTF-8 form is refused; utf8_ and characters_ then keep their
    // defaults while ansi_ is still set.
    if (std::optional<certkit::SecureBytes> utf8 = encodedWithTerminator(CP_UTF8, WC_ERR_INVALID_CHARS, typed)) {
        // The terminator is dropped, so utf8_ holds no trailing zero, unlike ansi_.
        utf8->pop_back();
        utf8_ = std::move(*utf8);
        characters_ = typed;
    }
}

}  // namespace pkcs12device

namespace {

constexpr char16_t kProgId[] = u"Cryptalon.clsPKCS12Device";

}  // namespace

// ---------------------------------------------------------------- the key file

std::optional<std::string> clsPKCS12Device::fileSystemPath() const
{
    // A null path, or one with an embedded NUL, gives no path at all, so such a name never reaches
    // stat.
    if (!path_ || path_.view().find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    return cryptalon::pathOf(path_.get());
}

clsPKCS12Device::KeyFileProbe clsPKCS12Device::probeKeyFile() const
{
    const std::optional<std::string> path = fileSystemPath();
    struct stat info {};
    // No path, an empty path and any stat failure all count as missing.
    if (!path || path->empty() || ::stat(path->c_str(), &info) != 0)
        return KeyFileProbe::missing;
    // Anything that is not a regular file, such as a directory, counts as unreadable.
    if (!S_ISREG(info.st_mode))
        return KeyFileProbe::unreadable;
    // The file is opened only to prove read access and is closed at once; nothing is read here.
    const int file = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0)
        return KeyFileProbe::unreadable;
    ::close(file);
    // The size is checked after access, so an unreadable large file reports unreadable. The
    // comparison is strict: a file of exactly kMaxFileSize is readable.
    if (static_cast<std::uintmax_t>(info.st_size) > certkit::Pkcs12KeyProvider::kMaxFileSize)
        return KeyFileProbe::tooLarge;
    return KeyFileProbe::readable;
}

HRESULT clsPKCS12Device::requireReadableFile(const common::MethodFrame& frame) const
{
    // Returns 0 only for a readable file. A missing file gives ECer_FILENOTFOUND; tooLarge and
    // unreadable both fall through to ECer_FILEOPEN.
    switch (probeKeyFile()) {
        case KeyFileProbe::readable:
            return 0;
        case KeyFileProbe::missing:
            frame.error("Neexistuje soubor s certifikatem", cryptalon::narrow(path_.get()).c_str());
            return ECer_FILENOTFOUND;
        case KeyFileProbe::tooLarge:
        case KeyFileProbe::unreadable:
            break;
    }
    frame.error("nepodarilo se otevrit soubor", cryptalon::narrow(path_.get()).c_str());
    return ECer_FILEOPEN;
}

// ---------------------------------------------------------------- _ICDevice

HRESULT clsPKCS12Device::Open(BSTR /*Password*/, LONG* pVal) { return pVal ? E_NOTIMPL : E_POINTER; }

// Open and Close only check pVal: with it they answer E_NOTIMPL, without it E_POINTER.
HRESULT clsPKCS12Device::Close(LONG* pVal) { return pVal ? E_NOTIMPL : E_POINTER; }

// ---------------------------------------------------------------- _ICPKCS7Device

HRESULT clsPKCS12Device::get_IsSupported(LONG Function, LONG* pVal)
{
    return common::runHrMethod(logOwner(), "get_IsSupported", {{"pVal", pVal}},
                               [&](const common::MethodFrame&) -> HRESULT {
                                   // This relies on the order of the ECfn_ values. Functions from
                                   // ECfn_SIGNDATA to ECfn_GETCERTCHAIN are supported, the rest up
                                   // to ECfn_UNWRAPKEY are not, and anything outside that range is
                                   // unknown.
                                   if (Function < ECfn_SIGNDATA || Function > ECfn_UNWRAPKEY)
                                       *pVal = ECis_UNKNOWN;
                                   else if (Function <= ECfn_GETCERTCHAIN)
                                       *pVal = ECis_SUPPORTED;
                                   else
                                       *pVal = ECis_NOTSUPPORTED;
                                   return S_OK;
                               });
}

HRESULT clsPKCS12Device::DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "DigestData", pVal, {{"DataIn", DataIn}, {"Digest", Digest}, {"pVal", pVal}},
        [&](const common::MethodFrame& frame) -> HRESULT {
            // Only a one-dimensional byte array is passed on to the helper.
            if (!winplat::isByteArray(*DataIn))
                return frame.fail(ECer_BADDATAFORMAT, "parametr DataIn neni jednorozmerne pole bytes !");
            frame.write("pokus o vytvoreni instance clsBaltimore pro vypocet DigestData");
            const auto helper = cryptalon::createHelper();
            if (!helper)
                return frame.fail(ECer_NOHELPER, "Nepodarilo se vytvorit instanci pro vypocet DigestData");
            frame.write("pokus o DigestData");
            // The status starts as the caller's *pVal and the helper overwrites it. A failing
            // HRESULT replaces it, so the result is either the call's failure or the helper's
            // status, 0 on success.
            LONG status = *pVal;
            const HRESULT hr = helper->DigestData(DataIn, Algorithm, Digest, &status);
            if (FAILED(hr))
                status = hr;
            if (FAILED(hr) || status != 0)
                frame.error("Nepodarilo se provest vypocet DigestData");
            return status;
        });
}

HRESULT clsPKCS12Device::unwrapKey(SAFEARRAY** /*WrappedKey*/, BSTR /*Algorithm*/, SAFEARRAY** Key, LONG* pVal)
{
    // These unused slots check their out-pointers first: E_POINTER when one is null, otherwise
    // E_NOTIMPL.
    return Key && pVal ? E_NOTIMPL : E_POINTER;
}

HRESULT clsPKCS12Device::DecryptData(SAFEARRAY** Key, SAFEARRAY** IV, SAFEARRAY** Data, BSTR /*Algorithm*/,
                                     SAFEARRAY** DataOut, LONG* pVal)
{
    return Key && IV && Data && DataOut && pVal ? E_NOTIMPL : E_POINTER;
}

HRESULT clsPKCS12Device::VerifyData(SAFEARRAY** Data, SAFEARRAY** PublicKey, SAFEARRAY** Signature, BSTR /*Algorithm*/,
                                    LONG* pVal)
{
    return Data && PublicKey && Signature && pVal ? E_NOTIMPL : E_POINTER;
}

// ---------------------------------------------------------------- _ICDeviceCfg

HRESULT clsPKCS12Device::get_ProgID(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    // The new string is allocated before the old one is freed, so out of memory leaves the
    // caller's string intact.
    BSTR progId = SysAllocString(kProgId);
    if (!progId)
        return E_OUTOFMEMORY;
    SysFreeString(*pVal);
    *pVal = progId;
    return S_OK;
}

HRESULT clsPKCS12Device::get_State(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    try {
        const KeyFileProbe probe = probeKeyFile();
        *pVal = probe == KeyFileProbe::readable || probe == KeyFileProbe::tooLarge ? ECds_READY : ECds_NOTREADY;
        return S_OK;
    } catch (...) {
        return ECer_UNEXPECTED;
    }
}

HRESULT clsPKCS12Device::get_Param(LONG Param, BSTR* pVal)
{
    return common::runHrMethod(logOwner(), "get_Param", {{"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   if (Param != ECdp_FILENAME)
                                       return frame.fail(ECer_BADARGUMENT, "neznamy parametr");
                                   const std::u16string_view path = path_.view();
                                   // The copy is made by length, so a null path_ gives an empty
                                   // BSTR and embedded NULs are kept.
                                   BSTR copy = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
                                   if (!copy)
                                       return E_OUTOFMEMORY;
                                   *pVal = copy;
                                   frame.write("ECdp_FILENAME OK");
                                   return S_OK;
                               });
}

HRESULT clsPKCS12Device::put_Param(LONG Param, BSTR Value)
{
    return common::runHrMethod(logOwner(), "put_Param", {{"pVal", Value}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   switch (Param) {
                                       case ECdp_FILENAME:
                                           // The new path replaces the old one without looking at
                                           // the file; the file is only checked when it is probed.
                                           path_ = winplat::BStr::copyOf(Value);
                                           return S_OK;
                                       case ECdp_PKCS11HASHMECHANISM:
                                       case ECdp_PKCS11SIGNPOLICYSWITCH:
                                       case ECdp_PKCS11SIGNPOLICYDATA:
                                           return S_OK;  // a card device's signing settings: nothing to keep here
                                       default:
                                           return frame.fail(ECer_BADARGUMENT, "neznamy parametr");
                                   }
                               });
}

HRESULT clsPKCS12Device::get_DeviceType(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = ECdt_PKCS12;
    return S_OK;
}

// Both log-object slots are delegated to common helpers and touch no member of the device.
HRESULT clsPKCS12Device::get_LogObject(_ICLog** pVal) { return common::getLogObject(pVal); }

HRESULT clsPKCS12Device::putref_LogObject(_ICLog* Logger) { return common::putLogObject(Logger); }
