// CclsPKCS7: signing. SignMessages signs the whole message buffer in one
// device call (several messages framed as a BatchBuffer, which the card
// device answers with a batch of signatures); GetSignedMessage signs the
// single message; get_SignedMessage hands out what SignMessages made. Every
// signature is wrapped as SignedData by the generator, with the adapter as
// its device.
#include <cryptopp/queue.h>

#include <string>
#include <utility>

#include "clsPKCS7.h"
#include "clsPKCS7_batch.h"
#include "common/status_codes.h"
#include "cryptoqm/helpers.h"
#include "keyvance/enums.h"
#include "signeddata_generator.h"

namespace {

using CryptoQM::AlgorithmOid::kSha256;
using CryptoQM::AlgorithmOid::kSha256WithRsa;

// Mechanisms of the card device's signing (parameter 11), unsigned decimal.
constexpr char16_t kMechanismSha256RsaPkcs[] = u"64";         // CKM_SHA256_RSA_PKCS
constexpr char16_t kMechanismVendorSingle[] = u"3612540992";  // CKM_VENDOR_SIGN_SINGLE 0xD7530040
constexpr char16_t kMechanismVendorBatch[] = u"3611426880";   // CKM_VENDOR_SIGN_BATCH 0xD7420040

// The error line of each way a batch answer can be malformed.
const char* batchFailureText(signatrix::BatchReader::Failure failure) noexcept
{
    using Failure = signatrix::BatchReader::Failure;
    // Maps each failure to its error line. Failure::none falls through to the empty text, but both
    // callers only ask for a text after the reader reported something other than none.
    switch (failure) {
        case Failure::empty:
            return "v ByteQueue nejsou podepsana data";
        case Failure::noCount:
            return "nelze nacist pocet podepsanych dat";
        case Failure::badCount:
            return "ve strukture chybny pocet podepsanych dat";
        case Failure::noLength:
            return "nelze nacist delku podepsane zpravy";
        case Failure::badLength:
            return "chybna delka podepsanych dat";
        case Failure::noItem:
            return "nelze nacist podepsanou zpravu";
        case Failure::none:
            break;
    }
    return "";
}

// Frees the adapter's copy of the password when a signing is over, however
// it ended: nothing after the signing needs it.
class PasswordRelease {
public:
    // Holds only a reference, so the adapter must outlive the guard; both signing methods declare
    // it as a local next to the signing call.
    explicit PasswordRelease(signatrix::CQXCryptoDevice& device) noexcept : device_(device) {}
    // Runs on every exit from the enclosing scope, an exception from the device call included, so
    // the password does not stay in the adapter after the signing.
    ~PasswordRelease() { device_.freePassword(); }
    // Copying is deleted so that no two guards can free the same password.
    PasswordRelease(const PasswordRelease&) = delete;
    PasswordRelease& operator=(const PasswordRelease&) = delete;

private:
    signatrix::CQXCryptoDevice& device_;
};

}  // namespace

// The device gets the one message itself when single, otherwise all messages framed by writeBatch.
// An exception from framing is logged and becomes an empty buffer, which SignMessages then reports
// as nothing to sign.
CclsPKCS7::Bytes CclsPKCS7::BuildBatchBuffer(const common::MethodFrame& frame, bool single) const
{
    Bytes bytes;
    try {
        bytes = single ? messages_.front() : signatrix::writeBatch(messages_);
    } catch (...) {
        frame.error("chyba pri generovani BQ bufferu");
        bytes.CleanNew(0);
    }
    // The dump is written even when the buffer came out empty.
    DumpToLogFile("signBQdata.bin", bytes);
    return bytes;
}

// The policy data and its switch are written on every call; the hash mechanism is written only
// when autoMechanism_ is set, otherwise the device keeps whatever mechanism it already holds.
void CclsPKCS7::setSigningParameters(BSTR signPolicyData)
{
    // Byte length, so an empty BSTR means no policy, the same test SignMessages makes.
    const bool withPolicy = SysStringByteLen(signPolicyData) > 0;
    const auto put = [this](LONG id, const char16_t* value) {
        deviceConfig_->put_Param(id, winplat::BStr(value).get());
    };
    deviceConfig_->put_Param(ECdp_PKCS11SIGNPOLICYDATA, signPolicyData);
    // The switch is the inverse of having a policy: policy data given gives "0", none gives "1".
    put(ECdp_PKCS11SIGNPOLICYSWITCH, withPolicy ? u"0" : u"1");
    if (!autoMechanism_) return;
    if (withPolicy) {
        // The card device has always been told twice; it takes the last word.
        put(ECdp_PKCS11HASHMECHANISM, kMechanismSha256RsaPkcs);
        put(ECdp_PKCS11HASHMECHANISM, kMechanismSha256RsaPkcs);
    } else {
        // Without a policy the mechanism follows the framing BuildBatchBuffer chose: one message
        // gets the single mechanism, while three messages, for example, get the batch one.
        put(ECdp_PKCS11HASHMECHANISM, messages_.size() == 1 ? kMechanismVendorSingle : kMechanismVendorBatch);
    }
}

CclsPKCS7::Bytes CclsPKCS7::signWithDevice(const common::MethodFrame& frame, BSTR password, const Bytes& content)
{
    frame.write("Pokus o podpis zprávy");
    // The adapter keeps its own copy; callers hold a PasswordRelease so that copy is wiped once
    // the signing is over.
    device_.setPassword(password);
    // Reset before the call because signData writes the status only when it really reaches the
    // device; without the reset, a status left by an earlier signing on this thread would be read
    // as this one's.
    signatrix::setLastSignStatus(0);
    return device_.signData(content, kSha256WithRsa);
}

CclsPKCS7::Bytes CclsPKCS7::generateSignedData(const Bytes& signature, const Bytes& content)
{
    CryptoQM::SignedDataGenerator generator;
    // The signature already comes from the device; the generator only wraps it with the content
    // under the SHA-256 and SHA-256-with-RSA identifiers, and is given the adapter as its device.
    generator.setSignatureAlgorithm(kSha256WithRsa);
    generator.setDigestAlgorithm(kSha256);
    generator.setSignature(signature);
    const CryptoPP::ByteQueue message = CryptoQM::toByteQueue(content);
    return CryptoQM::toSecByteBlock(generator.generate(&device_, message));
}

// Wraps the signature of message `index` and appends it, so signedMessages_ holds the results in
// message order. When the generator yields nothing, all results built so far are dropped.
HRESULT CclsPKCS7::appendSignedData(const common::MethodFrame& frame, const Bytes& signature, std::size_t index)
{
    const Bytes& content = messages_[index];
    if (content.empty()) return frame.fail(ECer_SIGNFAILED, "nejsou data pro generator");
    Bytes signedData = generateSignedData(signature, content);
    if (signedData.empty()) {
        signedMessages_.clear();
        return frame.fail(ECer_SIGNFAILED, "nepodarilo se vygenerovat vyslednou zpravu");
    }
    // Example: index 2 is dumped as PKCS7_idx_2.bin.
    DumpToLogFile("PKCS7_idx_" + std::to_string(index) + ".bin", signedData);
    signedMessages_.push_back(std::move(signedData));
    return 0;
}

// For a single signing the whole answer is the one signature of message 0. Otherwise the answer is
// read as a count followed by that many items, and item i belongs to message i.
HRESULT CclsPKCS7::SplitSignedBatch(const common::MethodFrame& frame, const Bytes& answer, bool single)
{
    try {
        if (single) return appendSignedData(frame, answer, 0);
        using Failure = signatrix::BatchReader::Failure;
        signatrix::BatchReader reader(answer);
        std::size_t count = 0;
        // readCount is given the number of messages that were sent; any failure it reports becomes
        // ECer_SIGNFAILED with that failure's error line.
        if (const Failure failure = reader.readCount(messages_.size(), count); failure != Failure::none)
            return frame.fail(ECer_SIGNFAILED, batchFailureText(failure));
        for (std::size_t i = 0; i < count; ++i) {
            std::span<const BYTE> item;
            if (const Failure failure = reader.readItem(item); failure != Failure::none)
                return frame.fail(ECer_SIGNFAILED, batchFailureText(failure));
            // The first non-zero status from wrapping stops the loop and is returned as it is.
            if (const HRESULT status = appendSignedData(frame, Bytes(item.data(), item.size()), i)) return status;
        }
        return 0;
    } catch (...) {
        return frame.fail(ECer_SIGNFAILED, "chyba pri zpracovani BQ bufferu");
    }
}

// Everything is reported through *pVal with S_OK returned; only a null pVal is returned as the
// HRESULT E_POINTER.
HRESULT CclsPKCS7::SignMessages(BSTR Password, BSTR SignPolicyData, LONG* ICount, LONG* pVal)
{
    const common::MethodFrame frame(logOwner(), "SignMessages", __LINE__);
    // Without pVal no status can be reported, so nothing else is looked at.
    if (!pVal) return frame.fail(E_POINTER, "pVal je NULL");
    try {
        // Each rejected argument records ECer_BADARGUMENT in *pVal and ends the call with S_OK.
        const auto refuse = [&](const char* text) {
            *pVal = frame.fail(ECer_BADARGUMENT, text);
            return S_OK;
        };
        if (!Password) return refuse("Password je NULL");
        if (!SignPolicyData) return refuse("SignPolicyData je NULL");
        if (!ICount) return refuse("ICount je NULL");
        if (messages_.empty()) return refuse("Buffer zprav je prazdny");
        const bool withPolicy = SysStringByteLen(SignPolicyData) > 0;
        // A policy goes only with one message. Together with the empty check, this makes `single`
        // below true exactly when there is one message.
        if (withPolicy && messages_.size() > 1) return refuse("SignPolicy nelze pouzit pro vice zprav");

        *ICount = 0;
        *pVal = 0;
        // Earlier results are dropped before anything else can fail, so get_SignedMessage does not
        // hand out a previous call's messages once this call has got this far.
        signedMessages_.clear();
        const bool single = withPolicy || messages_.size() == 1;
        Bytes toSign = BuildBatchBuffer(frame, single);
        if (toSign.empty()) {
            *pVal = frame.fail(ECer_SIGNFAILED, "v bufferu nejsou data k podpisu");
            return S_OK;
        }
        // The configuration must exist before setSigningParameters writes to it; this is checked
        // only after the buffer was built.
        if (!deviceConfig_) {
            *pVal = frame.fail(ECer_UNEXPECTED, "catch - UnknowError");
            return S_OK;
        }
        setSigningParameters(SignPolicyData);

        // Declared before the password is set, so its destructor wipes the password on every exit
        // from here on, exceptions included.
        const PasswordRelease release(device_);
        const Bytes answer = signWithDevice(frame, Password, toSign);
        // The framed input is not needed after signing, so it is cleared at once rather than kept
        // to the end of the call.
        toSign.CleanNew(0);
        // A non-zero device status is handed to the caller unchanged, without an error line.
        if (const LONG status = signatrix::lastSignStatus(); status != 0) {
            *pVal = status;
            return S_OK;
        }
        DumpToLogFile("signedBytes.bin", answer);
        *pVal = SplitSignedBatch(frame, answer, single);
        // ICount is set only on success; on any failure it keeps the 0 written above.
        if (*pVal == 0) *ICount = static_cast<LONG>(signedMessages_.size());
    } catch (...) {
        *pVal = frame.statusOfCaughtException();
        signedMessages_.clear();
        // ICount can still be null here, since the catch also covers the checks that reject a null
        // ICount.
        if (ICount) *ICount = 0;
    }
    return S_OK;
}

// Signs message_, not the buffer that SignMessages uses, and returns one SignedData converted to
// OutFormat.
HRESULT CclsPKCS7::GetSignedMessage(BSTR Password, LONG OutFormat, BSTR* Message, LONG* pVal)
{
    const common::MethodFrame frame(logOwner(), "GetSignedMessage", __LINE__);
    if (!Message) return frame.fail(E_POINTER, "Parametr Message je NULL");
    if (!pVal) return frame.fail(E_POINTER, "Parametr pVal je NULL");
    // Declared before the try, so the password is wiped on each return and also after a caught
    // exception.
    const PasswordRelease release(device_);
    try {
        const auto helper = createHelper();
        if (!helper) {
            *pVal = frame.fail(ECer_NOHELPER, kNoHelperLine);
            return S_OK;
        }
        if (!deviceInterface_) {
            *pVal = frame.fail(ECer_NODEVICE, "neni nastaveno cryptovaci zarizeni");
            return S_OK;
        }
        // Text was put as UTF-16LE and is signed as UTF-16BE; an odd last
        // byte stays as it is.
        const auto messageBytes = message_.bytes();
        Bytes content(messageBytes.data(), messageBytes.size());
        if (textFlag_) {
            // Example: the bytes 41 00 42 00 become 00 41 00 42.
            for (std::size_t i = 0; i + 1 < content.size(); i += 2) std::swap(content[i], content[i + 1]);
        }
        DumpToLogFile("signBQdata.bin", content);

        const Bytes signature = signWithDevice(frame, Password, content);
        // A non-zero device status wins. An empty signature with status 0 gives ECer_SIGNFAILED;
        // for example, status 0 and no bytes returned gives ECer_SIGNFAILED.
        if (const LONG reported = signatrix::lastSignStatus(); signature.empty() || reported != 0) {
            const LONG status = reported != 0 ? reported : ECer_SIGNFAILED;
            *pVal = frame.fail(status, "v SecByteBlock nejsou podepsana data");
            return S_OK;
        }
        frame.write("signedBytes.size()=" + std::to_string(signature.size()));
        DumpToLogFile("signedBytes.bin", signature);
        // Wraps the swapped content, which is the data that was actually signed.
        const Bytes signedData = generateSignedData(signature, content);
        DumpToLogFile("PKCS7_idx_s.bin", signedData);

        frame.write("Prevod do výstupního formátu zprávy");
        const winplat::BStr bytes = winplat::BStr::fromBytes(signedData);
        // convertToCaller writes the final status into *pVal.
        convertToCaller(*helper.get(), bytes.get(), Message, OutFormat, pVal);
    } catch (...) {
        *pVal = frame.statusOfCaughtException();
    }
    return S_OK;
}

// Hands out what SignMessages stored; this method does no signing of its own.
HRESULT CclsPKCS7::get_SignedMessage(LONG Idx, LONG OutFormat, BSTR* Message)
{
    const common::MethodFrame frame(logOwner(), "get_SignedMessage", __LINE__);
    // This check comes first, so an empty result list gives E_PENDING even when Message is null.
    if (signedMessages_.empty()) return frame.fail(E_PENDING, "Nejsou podepsané zprávy");
    if (!Message) return frame.fail(E_POINTER, "Parametr Message je NULL");
    // Example: with three signed messages, Idx 0 to 2 are accepted, while Idx 3 or -1 gives
    // E_INVALIDARG.
    if (Idx < 0 || static_cast<std::size_t>(Idx) >= signedMessages_.size())
        return frame.fail(E_INVALIDARG, "Index Idx mimo rozsah");
    if (OutFormat == ECdf_FILEPATH) return frame.fail(E_INVALIDARG, "Formát dat nemůže ECdf_FILEPATH");
    try {
        const auto helper = createHelper();
        if (!helper) return frame.fail(ECer_NOHELPER, kNoHelperLine);
        const winplat::BStr bytes = winplat::BStr::fromBytes(signedMessages_[static_cast<std::size_t>(Idx)]);
        frame.write("Prevod do výstupního formátu zprávy");
        LONG status = 0;
        // The status goes into a local because this method has no pVal; conversionFailure folds
        // the call result and the status into one failure code, where 0 lets the message through.
        const HRESULT call = convertToCaller(*helper.get(), bytes.get(), Message, OutFormat, &status);
        if (const HRESULT failure = conversionFailure(call, status))
            return frame.fail(failure, "nepodarilo se prevest binarni format na pozadovany vystupni format");
        frame.write("Podepsana zprava vracena OK");
        return S_OK;
    } catch (...) {
        // A failure is not a success with an empty message.
        *Message = nullptr;
        return frame.statusOfCaughtException();
    }
}
