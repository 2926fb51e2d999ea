// Signing with the key of the first certificate that passes the filter,
// verifying such a signature on the card, and the library's PIN change.
#include <algorithm>
#include <array>
#include <optional>

#include "clsPKCS11.h"
#include "clsPKCS11Session.h"
#include "clsPKCS11Session_detail.h"
#include "common/status_codes.h"
#include "vendor_pkcs11.h"

using tokenfell::session::runOperation;

namespace {

// The DER DigestInfo of a SHA-1 digest is this prefix and the 20 digest
// bytes (RSASSA-PKCS1-v1_5 with SHA-1).
constexpr std::array<BYTE, 15> kSha1DigestInfoPrefix{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr std::size_t kSha1Length = 20;
// The signature buffer of the SHA-1 mechanism: RSA keys up to 1024 bits.
constexpr std::size_t kRsaPkcsSignatureLength = 128;

// The longest signature (or batch of signatures) taken from the card: far
// beyond any real one. A longer answer to a length query is refused rather
// than allocated.
constexpr CK_ULONG kMaxSignatureLength = CK_ULONG{1} << 20;

// Input bytes as the library takes them. Empty input still gets a valid
// pointer: libraries may refuse a null one even with the length 0.
CK_BYTE_PTR bytePointer(std::span<const BYTE> bytes) noexcept
{
    static BYTE none = 0;
    return bytes.empty() ? &none : const_cast<CK_BYTE_PTR>(bytes.data());
}

}  // namespace

// C_SignInit and C_Sign over `input` into a buffer of `bufferLength` bytes,
// or, without one, of the length the card asks for in a first C_Sign. Each
// failing call gives CkrToStatus(value, ECer_TOKEN).
HRESULT clsPKCS11Session::signOnCard(const common::MethodFrame& frame, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key,
                                     std::span<const BYTE> input, std::optional<std::size_t> bufferLength,
                                     std::vector<BYTE>& signature)
{
    CK_FUNCTION_LIST& p11 = *functions();
    if (const CK_RV value = p11.C_SignInit(session_, &mechanism, key); value != CKR_OK)
        return CkrToStatus(value, ECer_TOKEN);
    CK_ULONG length = bufferLength.value_or(0);
    if (!bufferLength) {
        if (const CK_RV value = p11.C_Sign(session_, bytePointer(input), input.size(), nullptr, &length);
            value != CKR_OK)
            return CkrToStatus(value, ECer_TOKEN);
        // A length query leaves the operation active.
        if (length == 0 || length > kMaxSignatureLength) {
            endSigning(input, length);
            return frame.fail(ECer_TOKEN, "karta hlasi nesmyslnou delku podpisu");
        }
    }
    std::vector<BYTE> made(length, 0);
    if (const CK_RV value = p11.C_Sign(session_, bytePointer(input), input.size(), made.data(), &length);
        value != CKR_OK) {
        if (value == CKR_BUFFER_TOO_SMALL) endSigning(input, length);
        return CkrToStatus(value, ECer_TOKEN);
    }
    // A length beyond the buffer is no signature that the card wrote.
    if (length == 0 || length > made.size())
        return frame.fail(ECer_TOKEN, "karta hlasi nesmyslnou delku podpisu");
    made.resize(length);
    signature = std::move(made);
    return 0;
}

// A C_Sign that answers a length query, or CKR_BUFFER_TOO_SMALL, leaves the
// signing operation active, and the session could do nothing else until it
// was closed. An answer of a sound length is fetched and thrown away, which
// ends the operation; when that cannot be done, the session is closed (its
// login with it) and the next operation opens a new one. The caller keeps its
// status.
void clsPKCS11Session::endSigning(std::span<const BYTE> input, CK_ULONG length)
{
    if (length > 0 && length <= kMaxSignatureLength) {
        std::vector<BYTE> discarded(length, 0);
        if (functions()->C_Sign(session_, bytePointer(input), input.size(), discarded.data(), &length) !=
            CKR_BUFFER_TOO_SMALL)
            return;
    }
    Close();
}

HRESULT clsPKCS11Session::Sign(std::span<const BYTE> data, std::vector<BYTE>& signature) noexcept
{
    signature.clear();
    return runOperation(instance_, "Sign",
                        [&](common::MethodFrame& frame) -> HRESULT { return sign(frame, data, signature); });
}

HRESULT clsPKCS11Session::sign(const common::MethodFrame& frame, std::span<const BYTE> data,
                               std::vector<BYTE>& signature)
{
    CK_FUNCTION_LIST* p11 = openSessionFunctions(frame);
    if (p11 == nullptr) return ECer_NOSESSION;
    CK_OBJECT_HANDLE key = 0;
    if (const HRESULT status = keyOfSigningCertificate(frame, CKO_PRIVATE_KEY, key); status != 0) return status;

    if (hashMechanism_ == kHashMechanismRsaPkcs) {
        frame.write("using CKM_RSA_PKCS");
        std::vector<BYTE> digestInfo;
        if (const HRESULT status = digestInfoOnCard(frame, data, digestInfo); status != 0) return status;
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        return signOnCard(frame, mechanism, key, digestInfo, kRsaPkcsSignatureLength, signature);
    }

    frame.write("using hashMechanism");
    CK_MECHANISM mechanism{hashMechanism_, nullptr, 0};
    // With policy data the card signs by the sign policy, whatever
    // mechanism the device was given; the parameter points to a copy of
    // the policy bytes that lives until the signature is made.
    std::vector<BYTE> policy(signPolicyData_);
    SignPolicyParams policyParams{kSignPolicyParamsSize, policy.size(), policy.data()};
    if (!policy.empty()) mechanism = {CKM_SHA256_RSA_PKCS, &policyParams, kSignPolicyParamsSize};
    return signOnCard(frame, mechanism, key, data, std::nullopt, signature);
}

// The private or the public key of the first certificate that passes the
// filter: the key that signs, and the one that checks its signatures.
HRESULT clsPKCS11Session::keyOfSigningCertificate(const common::MethodFrame& frame, CK_OBJECT_CLASS keyClass,
                                                  CK_OBJECT_HANDLE& key)
{
    CK_OBJECT_HANDLE certificate = 0;
    if (const HRESULT status = FindCertificateHandle(certificate, 0); status != 0) {
        frame.error("nepodarilo se ziskat handle certifikatu");
        return status;
    }
    if (keyClass == CKO_PRIVATE_KEY) {
        const HRESULT status = FindPrivateKeyHandle(key, certificate);
        if (status != 0) frame.error("nepodarilo se ziskat handle privatekey");
        return status;
    }
    const HRESULT status = FindPublicKeyHandle(key, certificate);
    if (status != 0) frame.error("nepodarilo se ziskat handle publickey");
    return status;
}

// SHA-1 of the data, computed by the card, as a DER DigestInfo. An answer
// of another length than a SHA-1 digest's is no digest of the data.
HRESULT clsPKCS11Session::digestInfoOnCard(const common::MethodFrame& frame, std::span<const BYTE> data,
                                           std::vector<BYTE>& digestInfo) const
{
    CK_FUNCTION_LIST& p11 = *functions();
    CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
    if (const CK_RV value = p11.C_DigestInit(session_, &sha1); value != CKR_OK) return CkrToStatus(value, ECer_TOKEN);
    std::array<BYTE, kSha1Length> digest{};
    CK_ULONG length = digest.size();
    if (const CK_RV value = p11.C_Digest(session_, bytePointer(data), data.size(), digest.data(), &length);
        value != CKR_OK)
        return CkrToStatus(value, ECer_TOKEN);
    if (length != kSha1Length) return frame.fail(ECer_TOKEN, "karta vratila digest nespravne delky");
    digestInfo.assign(kSha1DigestInfoPrefix.begin(), kSha1DigestInfoPrefix.end());
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    return 0;
}

HRESULT clsPKCS11Session::Verify(std::span<const BYTE> data, std::span<const BYTE> signature) noexcept
{
    return runOperation(instance_, "Verify",
                        [&](common::MethodFrame& frame) -> HRESULT { return verify(frame, data, signature); });
}

HRESULT clsPKCS11Session::verify(const common::MethodFrame& frame, std::span<const BYTE> data,
                                 std::span<const BYTE> signature)
{
    CK_FUNCTION_LIST* p11 = openSessionFunctions(frame);
    if (p11 == nullptr) return ECer_NOSESSION;
    CK_OBJECT_HANDLE key = 0;
    if (const HRESULT status = keyOfSigningCertificate(frame, CKO_PUBLIC_KEY, key); status != 0) return status;
    std::vector<BYTE> digestInfo;
    if (const HRESULT status = digestInfoOnCard(frame, data, digestInfo); status != 0) return status;
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    if (const CK_RV value = p11->C_VerifyInit(session_, &mechanism, key); value != CKR_OK)
        return CkrToStatus(value, ECer_TOKEN);
    if (const CK_RV value =
            p11->C_Verify(session_, digestInfo.data(), digestInfo.size(), bytePointer(signature), signature.size());
        value != CKR_OK)
        return CkrToStatus(value, ECer_TOKEN);
    return 0;
}

// The vendor library answers C_SetPIN with two empty PINs (one NUL byte
// each) by its own dialog for the old and the new PIN.
HRESULT clsPKCS11Session::ChangePIN() noexcept
{
    return runOperation(instance_, "ChangePIN", [&](common::MethodFrame& frame) -> HRESULT {
        CK_FUNCTION_LIST* p11 = functions();
        if (p11 == nullptr) return ECer_NOLIBRARY;
        CK_UTF8CHAR oldPin = 0;
        CK_UTF8CHAR newPin = 0;
        const CK_RV value = p11->C_SetPIN(session_, &oldPin, 1, &newPin, 1);
        if (value != CKR_OK) {
            frame.error("NEWPIN:nepodarilo se zmenit PIN");
            return value == CKR_DEVICE_REMOVED ? ECer_DEVICEREMOVED : ECer_PINCHANGE;
        }
        frame.error("NEWPIN:PIN zmenen");
        return 0;
    });
}
