// CclsPKCS7: construction, the device, the attribute collections, the single
// message, the message buffer, the object's parameters and digests.
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "clsAttributes.h"
#include "clsPKCS7.h"
#include "common/instance_counter.h"
#include "common/log_object.h"
#include "common/logging.h"
#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "winplat/combase.h"
#include "winplat/file_output.h"
#include "winplat/text.h"

namespace {

// Resolved to a CLSID afresh by each createHelper call.
constexpr char16_t kHelperProgId[] = u"Cryptalon.clsBaltimore";

// The folder of the debug dumps, relative to the current directory.
constexpr char kDumpFolder[] = "./log/";

// The number of bytes of a converted message that go into the buffer: all of
// them, except that a message whose only zero byte is its last one (counted
// as characters of the ANSI code page) loses that byte.
size_t storedLength(std::span<const BYTE> bytes)
{
    // Examples: "AB\0" (3 bytes) has 2 bytes before the zero, which count as 2 characters, and 2 +
    // 1 == 3, so 2 bytes are kept. "ABC" and "A\0B" keep all 3. A lone "\0" has 0 + 1 == 1, so 0
    // bytes are kept.
    if (bytes.empty()) return 0;
    const auto zero = std::find(bytes.begin(), bytes.end(), BYTE{0});
    const auto beforeZero = static_cast<size_t>(zero - bytes.begin());
    size_t characters = 0;
    // With no zero byte, beforeZero is the whole size; the int bound keeps the length cast below
    // in range.
    if (beforeZero > 0 && beforeZero <= static_cast<size_t>(std::numeric_limits<int>::max())) {
        const int counted = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<int>(beforeZero), nullptr, 0);
        characters = counted > 0 ? static_cast<size_t>(counted) : 0;
    }
    return characters + 1 == bytes.size() ? characters : bytes.size();
}

// A parameter value read as a decimal integer from its start, as strtol
// reads it: leading white space and a sign allowed, the rest ignored. None
// when no digit follows. Values beyond the LONG range saturate.
std::optional<long long> leadingInteger(std::u16string_view text)
{
    // Skips a space and \t through \r, the same set isspace uses in the C locale.
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    if (at >= text.size() || text[at] < u'0' || text[at] > u'9') return std::nullopt;
    // Each step is clamped, so value * 10 stays far below the long long range. "99999999999"
    // becomes 2147483648, and put_Param refuses it as out of range.
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<LONG>::max()) + 1;
    long long value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = std::min(kLimit, value * 10 + (text[at] - u'0'));
    return negative ? -value : value;
}

// The digest named by GetDigest's HashAlgorithm; none for an unknown id.
std::unique_ptr<CryptoPP::HashTransformation> digestFor(LONG algorithm)
{
    // The ids 1, 5, 256, 384 and 512 select SHA-1, MD5, SHA-256, SHA-384 and SHA-512.
    switch (algorithm) {
        case 1:
            return std::make_unique<CryptoPP::SHA1>();
        case 5:
            return std::make_unique<CryptoPP::Weak::MD5>();
        case 256:
            return std::make_unique<CryptoPP::SHA256>();
        case 384:
            return std::make_unique<CryptoPP::SHA384>();
        case 512:
            return std::make_unique<CryptoPP::SHA512>();
        default:
            return nullptr;
    }
}

// Upper-case hexadecimal digest of what `source` pumps (Crypto++ throws for
// a file it cannot open or read).
template <class Source, class... Args>
std::string hexDigest(CryptoPP::HashTransformation& hash, Args&&... args)
{
    std::string hex;
    // pumpAll is true, so the whole input is hashed and hex-encoded while the source is being
    // constructed. The filter chain is owned by the source and freed with it; the second
    // HexEncoder argument selects upper case.
    Source source(std::forward<Args>(args)..., true,
                  new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true)));
    return hex;
}

// Each char is widened into one UTF-16 unit, which suits the ASCII text passed here (hex digits,
// "0", "1"). release() hands ownership of the BSTR to the caller.
BSTR allocText(std::string_view ascii) { return winplat::BStr(std::u16string(ascii.begin(), ascii.end())).release(); }

}  // namespace

// The instance number goes into the log scopes of this object.
CclsPKCS7::CclsPKCS7() : instance_(common::nextInstanceNumber<CclsPKCS7>())
{
    const common::MethodFrame frame(logOwner(), "CclsPKCS7", __LINE__);
    // A collection that cannot be created is left empty and only logged. The object is still
    // built, and the matching attribute getter then answers ECer_UNEXPECTED.
    const auto makeCollection = [&frame](winplat::ComPtr<_ICAttributes>& collection, const char* failure) {
        if (FAILED(
                CoCreateInstance(CLSID_clsAttributes, nullptr, CLSCTX_ALL, _ICAttributes::iid, collection.putVoid())) ||
            !collection) {
            collection.reset();
            frame.error(failure);
        }
    };
    makeCollection(signedAttributes_, "Nepodarilo se vytvorit instanci clsAttributes pro SignedAttr");
    makeCollection(unsignedAttributes_, "Nepodarilo se vytvorit instanci clsAttributes pro UnsignedAttr");
}

// The members release what they hold, the embedded adapter last (its device
// reference and its copy of the password). Nothing here logs.
CclsPKCS7::~CclsPKCS7() = default;

winplat::ComPtr<_ICCryptoHelper> CclsPKCS7::createHelper() noexcept
{
    winplat::ComPtr<_ICCryptoHelper> helper;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kHelperProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, _ICCryptoHelper::iid, helper.putVoid())) || !helper)
        return {};
    // Its result is not checked; a helper without a logger still converts.
    helper->putref_LogObject(LogCurrentObject().get());
    return helper;
}

HRESULT CclsPKCS7::convertToCaller(_ICCryptoHelper& helper, BSTR data, BSTR* out, LONG formatOut, LONG* status)
{
    // An out argument holds no string of ours to free: only a file output
    // reads it, as the name of the file, and hands back a copy of that name.
    BSTR target = formatOut == ECdf_FILEPATH ? winplat::BStr::copyOf(*out).release() : nullptr;
    // On input, target is the copied file name for file output and NULL otherwise; ConvertData
    // replaces it with its result.
    const HRESULT call = helper.ConvertData(data, ECdf_BINARY, &target, formatOut, status);
    // Adopting target means whatever the helper left there is freed on failure and does not leak.
    winplat::BStr result = winplat::BStr::adopt(target);
    // Only a conversion that succeeds both as a call and as a status changes *out. For file output
    // the caller's old name string is freed first, because its copy comes back in result.
    if (conversionFailure(call, *status) == 0) {
        if (formatOut == ECdf_FILEPATH) SysFreeString(*out);
        *out = result.release();
    }
    // The raw call result is returned; callers combine it with *status through conversionFailure.
    return call;
}

void CclsPKCS7::DumpToLogFile(const std::string& name, std::span<const BYTE> bytes) const noexcept
{
    // Dumping is on only after put_Param(ECmp_SIGNLOGGING, 1) has set the folder.
    if (!dumping()) return;
    try {
        // Written as every file of the system is: never through a link at
        // its name, and whole or not at all.
        winplat::ReplaceFileContents(dumpFolder_ + name,
                                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0666);
    } catch (...) {
        // A dump is a debugging aid: it never fails the method.
    }
}

HRESULT CclsPKCS7::get_CryptoDevice(IDispatch** pVal)
{
    return common::runHrMethod(
        logOwner(), "get_CryptoDevice", {{"pVal", pVal}}, [&](common::MethodFrame& frame) -> HRESULT {
            *pVal = nullptr;
            // No device has been accepted by putref_CryptoDevice yet.
            if (!deviceInterface_) return frame.fail(ECer_UNEXPECTED, "catch - UnknowError");
            return deviceInterface_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal));
        });
}

HRESULT CclsPKCS7::putref_CryptoDevice(IDispatch* device)
{
    return common::runHrMethod(logOwner(), "putref_CryptoDevice", {{"pVal", device}},
                               [&](common::MethodFrame& frame) -> HRESULT {
                                   const winplat::ComPtr<IDispatch> object(device);
                                   winplat::ComPtr<_ICDeviceCfg> config;
                                   winplat::ComPtr<_ICPKCS7Device> pkcs7;
                                   winplat::ComPtr<_ICDevice> plain;
                                   // All three interfaces are asked of the one object, and each
                                   // missing one is logged on its own line.
                                   object.queryInterface(config);
                                   object.queryInterface(pkcs7);
                                   object.queryInterface(plain);
                                   if (!plain) frame.error("Neni implementovan interface _ICDevice");
                                   if (!pkcs7) frame.error("Neni implementovan interface _ICPKCS7Device");
                                   if (!config) frame.error("Neni implementovan interface _ICDeviceCfgPtr");
                                   // The device is replaced only when all three are present.
                                   // Otherwise the previous device stays, and S_OK is still
                                   // returned.
                                   if (plain && pkcs7 && config) {
                                       deviceInterface_ = plain;
                                       deviceConfig_ = config;
                                       // The adapter signs through the _ICPKCS7Device view;
                                       // get_Certificate and get_CertificateCount use the
                                       // _ICDevice view.
                                       device_.setDevice(pkcs7.get());
                                   }
                                   return S_OK;
                               });
}

HRESULT CclsPKCS7::get_SignedAttributes(_ICAttributes** pVal)
{
    return common::runHrMethod(logOwner(), "get_SignedAttributes", {{"pVal", pVal}},
                               [&](common::MethodFrame&) -> HRESULT {
                                   // The status reflects whether construction managed to create
                                   // the collection.
                                   signedAttributes_.copyTo(pVal);
                                   return signedAttributes_ ? S_OK : ECer_UNEXPECTED;
                               });
}

HRESULT CclsPKCS7::get_UnsignedAttributes(_ICAttributes** pVal)
{
    return common::runHrMethod(logOwner(), "get_UnsignedAttributes", {{"pVal", pVal}},
                               [&](common::MethodFrame&) -> HRESULT {
                                   unsignedAttributes_.copyTo(pVal);
                                   return unsignedAttributes_ ? S_OK : ECer_UNEXPECTED;
                               });
}

HRESULT CclsPKCS7::get_Message(LONG Format, BSTR* pVal)
{
    return common::runHrMethod(logOwner(), "get_Message", {}, [&](common::MethodFrame& frame) -> HRESULT {
        // Checked before a helper is created, so a NULL pVal costs no COM object.
        if (!pVal) return frame.fail(E_POINTER, "Parametr pVal je NULL");
        const auto helper = createHelper();
        if (!helper) return frame.fail(ECer_NOHELPER, kNoHelperLine);
        LONG status = 0;
        // message_ holds binary bytes. For ECdf_FILEPATH output, *pVal on entry names the file to
        // write.
        const HRESULT call = convertToCaller(*helper.get(), message_.get(), pVal, Format, &status);
        // conversionFailure prefers the status: a successful call with a nonzero status fails with
        // that status, and a failed call with status 0 fails with the call's HRESULT.
        if (const HRESULT failure = conversionFailure(call, status))
            return frame.fail(failure, "nepodarilo se prevest binarni format na pozadovany vystupni format");
        frame.write("Message vracena OK");
        return S_OK;
    });
}

HRESULT CclsPKCS7::put_Message(LONG Format, BSTR value)
{
    return common::runHrMethod(logOwner(), "put_Message", {}, [&](common::MethodFrame& frame) -> HRESULT {
        const auto helper = createHelper();
        if (!helper) return frame.fail(ECer_NOHELPER, kNoHelperLine);
        // Any format other than binary or a file path counts as text.
        textFlag_ = Format != ECdf_BINARY && Format != ECdf_FILEPATH;
        // The old message is dropped before converting, so a failed put never leaves the earlier
        // message in place.
        message_.reset();
        LONG status = 0;
        const HRESULT call = helper->ConvertData(value, Format, message_.put(), ECdf_BINARY, &status);
        if (const HRESULT failure = conversionFailure(call, status))
            return frame.fail(failure, "nepodarilo se prevest vstupni data na binarni format");
        frame.write("Message nastavena OK");
        return S_OK;
    });
}

HRESULT CclsPKCS7::get_CertificateCount(BSTR Password, LONG* pVal)
{
    // There is no method frame here, so nothing is logged. The device's HRESULT passes straight
    // through, and a C++ exception from the call becomes ECer_UNEXPECTED.
    if (!pVal) return E_POINTER;
    if (!deviceInterface_) return ECer_NODEVICE;
    try {
        return deviceInterface_->get_CertificateCount(Password, pVal);
    } catch (...) {
        return ECer_UNEXPECTED;
    }
}

HRESULT CclsPKCS7::get_Certificate(BSTR Password, LONG index, _ICCertificate** pVal)
{
    // Same pattern as get_CertificateCount: no logging, the device's result passed through.
    if (!pVal) return E_POINTER;
    if (!deviceInterface_) return ECer_NODEVICE;
    try {
        return deviceInterface_->get_Certificate(Password, index, pVal);
    } catch (...) {
        return ECer_UNEXPECTED;
    }
}

HRESULT CclsPKCS7::get_LogObject(_ICLog** pVal) { return common::getLogObject(pVal); }

HRESULT CclsPKCS7::putref_LogObject(_ICLog* Logger) { return common::putLogObject(Logger); }

HRESULT CclsPKCS7::Clear(LONG* pVal)
{
    return common::runStMethod(logOwner(), "Clear", pVal, {}, [&](common::MethodFrame&) -> HRESULT {
        // Only the two buffers are emptied; message_, the device, the parameters and the attribute
        // collections stay.
        messages_.clear();
        signedMessages_.clear();
        return 0;
    });
}

HRESULT CclsPKCS7::AddMessage(LONG Format, BSTR inMessage, LONG* pVal)
{
    // Not the ST frame: a missing helper and a failed conversion come back as
    // the HRESULT, with the status left as the caller had it.
    const common::MethodFrame frame(logOwner(), "AddMessage", __LINE__);
    if (!frame.pointersPresent({{"pVal", pVal}})) return E_POINTER;
    try {
        // An absent or zero-byte message is reported as a status, with S_OK as the HRESULT.
        if (!inMessage) {
            *pVal = frame.fail(ECer_EMPTYMESSAGE, "Parametr inMessage je NULL");
            return S_OK;
        }
        if (SysStringByteLen(inMessage) == 0) {
            *pVal = frame.fail(ECer_EMPTYMESSAGE, "inMessage je prázdná");
            return S_OK;
        }
        const auto helper = createHelper();
        if (!helper) return frame.fail(ECer_NOHELPER, kNoHelperLine);
        // The position the message would take in the buffer; it pairs the msg0 dump (as received)
        // with the msg1 dump (converted).
        const std::string index = std::to_string(messages_.size());
        DumpToLogFile("msg0_idx_" + index + ".bin", winplat::bstrBytes(inMessage));

        // The conversion goes through message_, so after AddMessage it holds the last message
        // added, and get_Message returns that message.
        message_.reset();
        LONG status = 0;
        const HRESULT call = helper->ConvertData(inMessage, Format, message_.put(), ECdf_BINARY, &status);
        if (const HRESULT failure = conversionFailure(call, status))
            return frame.fail(failure, "nepodarilo se prevest vstupni data na binarni format");

        const auto converted = message_.bytes();
        // For example, a converted "abc\0" stores 3 bytes and a lone terminator stores 0 (see
        // storedLength).
        const size_t length = storedLength(converted);
        DumpToLogFile("msg1_idx_" + index + ".bin", converted.first(length));
        // A message that is nothing but its terminator cannot be signed, so
        // it does not go into the buffer either.
        if (length != 0) {
            // The SecByteBlock copies the bytes, so later changes to message_ do not touch the
            // buffer.
            messages_.emplace_back(converted.data(), length);
            frame.write("Zprava pridana do bufferu");
        } else {
            frame.write("Zprava nepridana");
        }
        *pVal = 0;
    } catch (...) {
        *pVal = frame.statusOfCaughtException();
    }
    return S_OK;
}

HRESULT CclsPKCS7::get_MessageCount(LONG* pVal)
{
    return common::runHrMethod(logOwner(), "get_MessageCount", {{"pVal", pVal}}, [&](common::MethodFrame&) -> HRESULT {
        *pVal = static_cast<LONG>(messages_.size());
        return S_OK;
    });
}

HRESULT CclsPKCS7::get_SignedMessageCount(LONG* pVal)
{
    return common::runHrMethod(logOwner(), "get_SignedMessageCount", {{"pVal", pVal}},
                               [&](common::MethodFrame&) -> HRESULT {
                                   *pVal = static_cast<LONG>(signedMessages_.size());
                                   return S_OK;
                               });
}

HRESULT CclsPKCS7::GetDigest(BSTR InData, LONG InDataType, LONG HashAlgorithm, BSTR* pVal)
{
    const common::MethodFrame frame(logOwner(), "GetDigest", __LINE__);
    if (!pVal) return frame.fail(E_POINTER, "Parametr pVal je NULL");
    // SysStringLen of a NULL BSTR is 0, so a NULL InData is refused here too.
    if (SysStringLen(InData) == 0) return frame.fail(E_INVALIDARG, "Parametr InData je prázdný");
    *pVal = nullptr;
    try {
        const auto hash = digestFor(HashAlgorithm);
        // An unknown algorithm answers S_OK with a NULL *pVal and logs nothing.
        if (!hash) return S_OK;
        std::string hex;
        const std::u16string_view data = winplat::bstrView(InData);
        // Type 2 hashes the contents of the file whose path is InData; any other type hashes the
        // text itself.
        if (InDataType == 2) {
            frame.write("digest souboru");
            // File names are passed to the file system in its own encoding.
            const std::string path = winplat::utf16ToUtf8(data.substr(0, data.find(u'\0')));
            hex = hexDigest<CryptoPP::FileSource>(*hash, path.c_str());
        } else {
            frame.write("digest řetězce");
            const std::u16string_view text = data.substr(0, data.find(u'\0'));
            std::string ansi = winplat::utf16ToAnsi(text);
            // The hashed bytes never outnumber the UTF-16 units. "ab" hashes 2 bytes, while a text
            // whose ANSI form is longer is cut to its UTF-16 length.
            ansi.resize(std::min(ansi.size(), text.size()));
            hex = hexDigest<CryptoPP::StringSource>(*hash, ansi);
        }
        *pVal = allocText(hex);
    } catch (...) {
        // For example, an unreadable file: the status is logged only, and the caller gets S_OK
        // with a NULL string.
        frame.statusOfCaughtException();
        *pVal = nullptr;
    }
    return S_OK;
}

HRESULT CclsPKCS7::get_Param(LONG Param, BSTR* pVal)
{
    return common::runHrMethod(paramLogOwner(), "get_Param", {{"pVal", pVal}},
                               [&](common::MethodFrame& frame) -> HRESULT {
                                   bool on = false;
                                   switch (Param) {
                                       case ECmp_SIGNLOGGING:
                                           // Logging counts as on whenever a dump folder is set.
                                           on = dumping();
                                           break;
                                       case ECmp_AUTOMECHANISM:
                                           on = autoMechanism_;
                                           break;
                                       default:
                                           return frame.fail(ECer_BADARGUMENT, "neznamy parametr");
                                   }
                                   *pVal = allocText(on ? "1" : "0");
                                   return S_OK;
                               });
}

HRESULT CclsPKCS7::put_Param(LONG Param, BSTR Value)
{
    return common::runHrMethod(
        paramLogOwner(), "put_Param", {{"pVal", Value}}, [&](common::MethodFrame& frame) -> HRESULT {
            const char* name = nullptr;
            switch (Param) {
                case ECmp_SIGNLOGGING:
                    name = "ECmp_SIGNLOGGING";
                    break;
                case ECmp_AUTOMECHANISM:
                    name = "ECmp_AUTOMECHANISM";
                    break;
                default:
                    return frame.fail(ECer_BADARGUMENT, "neznamy parametr");
            }
            // For example, " 1x" reads as 1 and is accepted, "2" fails as out of range, and "" or
            // "on" fails as not convertible.
            const auto number = leadingInteger(winplat::bstrView(Value));
            if (!number)
                return frame.fail(ECer_BADARGUMENT, std::string("nepovedlo se prevest hodnotu parametru ") + name);
            if (*number != 0 && *number != 1)
                return frame.fail(ECer_BADARGUMENT, std::string("hodnota parametru ") + name + " mimo rozsah");
            // 1 sets the dump folder, which switches dumps on; 0 clears it, which switches them
            // off.
            if (Param == ECmp_SIGNLOGGING)
                dumpFolder_ = *number == 1 ? kDumpFolder : "";
            else
                autoMechanism_ = *number == 1;
            return S_OK;
        });
}
