/*
 * Adapts a COM _ICPKCS7Device to the crypto library's device interface. Each forwarded operation
 * first opens a log frame with the adapter's instance number. It then checks with requireSupport
 * or IsSupported that the device offers the operation. Finally it runs callDevice with a lambda
 * that turns the input blocks into byte arrays, makes the COM call and copies the returned array
 * back into a block. The password set by setPassword is the state shared across calls, passed to
 * SignData and the certificate calls. signData also stores the device's status in the per-thread
 * slot read by lastSignStatus.
 */
#include "cqxcryptodevice.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/misc.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/bytearray.h"
#include "common/instance_counter.h"
#include "common/method_frame.h"
#include "common/thread_slot.h"
#include "keyvance/enums.h"

namespace signatrix {

namespace {
// Backing store for lastSignStatus and setLastSignStatus; signData writes it straight after the
// device call, before judging success.
common::ThreadSlot<LONG> threadSignStatus;
}  // namespace

LONG lastSignStatus() noexcept { return threadSignStatus.get(); }
void setLastSignStatus(LONG status) noexcept { threadSignStatus.set(status); }

namespace {

using Bytes = CryptoQM::CryptoDeviceBase::Bytes;

constexpr char kLogName[] = "CQXCryptoDevice";
// The text of the exception that requireSupport throws for an operation the device does not offer.
constexpr char kNotInDevice[] = "This method is implemented in the successors of this class";

// The OID text as a BSTR; a null text gives the NULL BSTR. OIDs are ASCII.
winplat::BStr oidBstr(const char* oid)
{
    if (oid == nullptr)
        return {};
    const std::string_view text(oid);
    // Each char is widened to one char16_t, which is exact for ASCII: for example, "1.2.3" becomes
    // u"1.2.3".
    return winplat::BStr(std::u16string(text.begin(), text.end()));
}

// A new byte array with a copy of the block; empty for an empty block or
// when the array cannot be made.
winplat::SafeArrayPtr arrayOf(const Bytes& block) noexcept
{
    return winplat::SafeArrayPtr(common::GetSafeArrayFromSecByteBlock(block));
}

// The bytes of an array the device handed out; empty when there are none.
Bytes bytesOf(SAFEARRAY* array)
{
    Bytes block;
    // A non-zero result from the conversion gives an empty block, discarding whatever had been
    // partly copied.
    if (common::GetSecByteBlockFromSafeArray(array, &block) != 0)
        block.New(0);
    return block;
}

// Overwrites the characters of a BSTR before it is freed.
void wipe(const winplat::BStr& text) noexcept
{
    if (text)
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(text.get()), text.byteLength());
}

// Runs one device call in the operation's scope. `call` makes the arrays,
// calls the device and says whether the call succeeded (S_OK and status 0);
// nullopt when an array could not be made and the device was not called.
// Writes "call <method> OK" / "call <method> Err"; an exception writes
// "catch - UnknowError" and counts as a failure. True only for success.
template <class Call>
bool callDevice(const common::MethodFrame& frame, std::string_view method, Call&& call) noexcept
{
    try {
        // A nullopt result ends here with no log line, so "call X OK" or "call X Err" appears only
        // when the device was really called.
        const std::optional<bool> succeeded = call();
        if (!succeeded)
            return false;
        frame.write(std::string("call ") + std::string(method) + (*succeeded ? " OK" : " Err"));
        return *succeeded;
    } catch (...) {
        frame.error("catch - UnknowError");
        // Any exception counts as a failure; because of this catch, none leaves the noexcept
        // template.
        return false;
    }
}

// A device call succeeded: S_OK and status 0. The status is written by the
// call, so it is read only after the call returned.
bool succeeded(HRESULT hr, LONG status) noexcept { return hr == S_OK && status == 0; }

}  // namespace

// Each adapter takes the next instance number for its type, and that number shows in its log
// scope.
CQXCryptoDevice::CQXCryptoDevice() noexcept : instance_(common::nextInstanceNumber<CQXCryptoDevice>()) {}

CQXCryptoDevice::~CQXCryptoDevice()
{
    // The password is wiped before the device reference is released.
    freePassword();
    device_.reset();
}

void CQXCryptoDevice::setDevice(_ICPKCS7Device* device) noexcept
{
    device_ = winplat::ComPtr<_ICPKCS7Device>(device);
}

void CQXCryptoDevice::setPassword(BSTR password)
{
    // The copy is made before the old password is freed, so if copying throws, the adapter keeps
    // its previous password.
    winplat::BStr copy = winplat::BStr::copyOf(password);
    freePassword();
    password_ = std::move(copy);
}

void CQXCryptoDevice::freePassword() noexcept
{
    wipe(password_);
    password_.reset();
}

bool CQXCryptoDevice::IsSupported(LONG function) noexcept
{
    const common::MethodFrame frame({kLogName, instance_}, "IsSupported", __LINE__);
    // Without a device nothing is asked, and every operation counts as not offered.
    if (!device_)
        return false;
    try {
        LONG answer = ECis_UNKNOWN;
        // Both conditions must hold: S_OK with any answer other than ECis_SUPPORTED gives false,
        // and so does a failing HRESULT.
        if (device_->get_IsSupported(function, &answer) != S_OK || answer != ECis_SUPPORTED)
            return false;
        frame.write("SupportedFunction = true");
        return true;
    } catch (...) {
        frame.error("catch - UnknowError");
        return false;
    }
}

void CQXCryptoDevice::requireSupport(const common::MethodFrame& frame, LONG function, std::string_view operation,
                                     bool asError)
{
    if (IsSupported(function))
        return;
    const std::string line = std::string(operation) + " not implemented in Device";
    if (asError)
        frame.error(line);
    else
        frame.write(line);
    // Thrown after the line is written, so the crypto library sees the exception while the log
    // keeps the reason.
    throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, kNotInDevice);
}

Bytes CQXCryptoDevice::digestData(const Bytes& data, const char* oid)
{
    const common::MethodFrame frame({kLogName, instance_}, "digestData", __LINE__);
    const winplat::BStr algorithm = oidBstr(oid);
    // The support check comes before the empty-data case, so a device without digest support
    // throws even for empty data.
    requireSupport(frame, ECfn_DIGESTDATA, "digestData", true);
    if (data.empty())
        return emptyDataDigest(frame, oid);
    Bytes result;
    callDevice(frame, "DigestData", [&]() -> std::optional<bool> {
        winplat::SafeArrayPtr in = arrayOf(data);
        if (!in)
            return std::nullopt;
        SAFEARRAY* input = in.get();
        winplat::SafeArrayPtr out;
        LONG status = 0;
        const HRESULT hr = device_->DigestData(&input, algorithm.get(), out.put(), &status);
        if (!succeeded(hr, status))
            return false;
        result = bytesOf(out.get());
        return true;
    });
    return result;
}

Bytes CQXCryptoDevice::emptyDataDigest(const common::MethodFrame& frame, const char* oid) noexcept
{
    // No byte array can carry empty data to the device, yet the digest of
    // nothing is well defined (an empty content signed with attributes needs
    // it), and a digest needs no key: the software digest stands in.
    try {
        return CryptoDeviceBase::digestData(Bytes(), oid);
    } catch (...) {
        frame.error("catch - UnknowError");
        return Bytes();
    }
}

Bytes CQXCryptoDevice::signData(const Bytes& data, const char* oid)
{
    const common::MethodFrame frame({kLogName, instance_}, "signData", __LINE__);
    const winplat::BStr algorithm = oidBstr(oid);
    requireSupport(frame, ECfn_SIGNDATA, "signData", true);
    Bytes result;
    callDevice(frame, "SignData", [&]() -> std::optional<bool> {
        winplat::SafeArrayPtr in = arrayOf(data);
        if (!in)
            return std::nullopt;
        SAFEARRAY* input = in.get();
        winplat::SafeArrayPtr out;
        LONG status = 0;
        // The password is passed even when none is set, in which case it is the NULL BSTR.
        const HRESULT hr = device_->SignData(password_.get(), &input, algorithm.get(), out.put(), &status);
        // Stored before the success test, so the signing methods can report the device's own
        // non-zero status even when the call failed.
        setLastSignStatus(status);
        if (!succeeded(hr, status))
            return false;
        result = bytesOf(out.get());
        return true;
    });
    return result;
}

bool CQXCryptoDevice::verifyData(const Bytes& data, const Bytes& publicKey, const Bytes& signature, const char* oid)
{
    const common::MethodFrame frame({kLogName, instance_}, "verifyData", __LINE__);
    const winplat::BStr algorithm = oidBstr(oid);
    // Unlike the other operations, a function the device lacks is no failure here: the base class
    // checks the signature in software.
    if (!IsSupported(ECfn_VERIFYDATA)) {
        frame.error("verifyData not implemented in Device");
        return CryptoDeviceBase::verifyData(data, publicKey, signature, oid);
    }
    return callDevice(frame, "VerifyData", [&]() -> std::optional<bool> {
        winplat::SafeArrayPtr dataArray = arrayOf(data);
        winplat::SafeArrayPtr keyArray = arrayOf(publicKey);
        winplat::SafeArrayPtr signatureArray = arrayOf(signature);
        if (!dataArray || !keyArray || !signatureArray)
            return std::nullopt;
        SAFEARRAY* dataIn = dataArray.get();
        SAFEARRAY* keyIn = keyArray.get();
        SAFEARRAY* signatureIn = signatureArray.get();
        LONG status = 0;
        const HRESULT hr = device_->VerifyData(&dataIn, &keyIn, &signatureIn, algorithm.get(), &status);
        // An array that could not be made makes callDevice return false, the same result as a
        // failed check.
        return succeeded(hr, status);
    });
}

Bytes CQXCryptoDevice::unwrapKey(const Bytes& wrappedKey, const char* oid)
{
    const common::MethodFrame frame({kLogName, instance_}, "unwrapKey", __LINE__);
    const winplat::BStr algorithm = oidBstr(oid);
    requireSupport(frame, ECfn_UNWRAPKEY, "unwrapKey", true);
    Bytes result;
    callDevice(frame, "unwrapKey", [&]() -> std::optional<bool> {
        winplat::SafeArrayPtr in = arrayOf(wrappedKey);
        if (!in)
            return std::nullopt;
        SAFEARRAY* input = in.get();
        winplat::SafeArrayPtr out;
        LONG status = 0;
        const HRESULT hr = device_->unwrapKey(&input, algorithm.get(), out.put(), &status);
        if (!succeeded(hr, status))
            return false;
        result = bytesOf(out.get());
        return true;
    });
    return result;
}

Bytes CQXCryptoDevice::decryptData(const Bytes& key, const Bytes& iv, const Bytes& data, const char* oid)
{
    const common::MethodFrame frame({kLogName, instance_}, "decryptData", __LINE__);
    const winplat::BStr algorithm = oidBstr(oid);
    requireSupport(frame, ECfn_DECRYPTDATA, "decryptData", true);
    Bytes result;
    callDevice(frame, "DecryptData", [&]() -> std::optional<bool> {
        winplat::SafeArrayPtr keyArray = arrayOf(key);
        winplat::SafeArrayPtr ivArray = arrayOf(iv);
        winplat::SafeArrayPtr dataArray = arrayOf(data);
        // All three arrays are needed; if any one cannot be made, the device is not called and the
        // result stays empty.
        if (!keyArray || !ivArray || !dataArray)
            return std::nullopt;
        SAFEARRAY* keyIn = keyArray.get();
        SAFEARRAY* ivIn = ivArray.get();
        SAFEARRAY* dataIn = dataArray.get();
        winplat::SafeArrayPtr out;
        LONG status = 0;
        const HRESULT hr = device_->DecryptData(&keyIn, &ivIn, &dataIn, algorithm.get(), out.put(), &status);
        if (!succeeded(hr, status))
            return false;
        result = bytesOf(out.get());
        return true;
    });
    return result;
}

Bytes CQXCryptoDevice::getCert()
{
    const common::MethodFrame frame({kLogName, instance_}, "getCert", __LINE__);
    // getCert and getCertChain differ only in function code, names and COM method;
    // certificateBytes does the rest for both.
    return certificateBytes(frame, ECfn_GETCERT, "getCert", "GetCert", &_ICPKCS7Device::GetCert);
}

Bytes CQXCryptoDevice::getCertChain()
{
    const common::MethodFrame frame({kLogName, instance_}, "getCertChain", __LINE__);
    return certificateBytes(frame, ECfn_GETCERTCHAIN, "getCertChain", "GetCertChain", &_ICPKCS7Device::GetCertChain);
}

Bytes CQXCryptoDevice::certificateBytes(const common::MethodFrame& frame, LONG function, std::string_view operation,
                                        std::string_view method, CertificateSlot slot)
{
    // Missing certificate support is written as a plain line rather than an error line, yet it
    // still throws.
    requireSupport(frame, function, operation, false);
    Bytes result;
    callDevice(frame, method, [&]() -> std::optional<bool> {
        winplat::SafeArrayPtr out;
        LONG status = 0;
        // Calls the chosen interface member through the raw pointer with the adapter's password,
        // which may be the NULL BSTR.
        const HRESULT hr = (device_.get()->*slot)(password_.get(), out.put(), &status);
        if (!succeeded(hr, status))
            return false;
        result = bytesOf(out.get());
        return true;
    });
    return result;
}

}  // namespace signatrix
