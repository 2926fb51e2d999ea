// Digest, sign and verify in the stand-in module: the standard mechanisms,
// the vendor's single and batch signing and sign-policy signing.
#include <algorithm>
#include <cstdint>

#include "module.h"

namespace vendormodule {

namespace {

std::uint32_t readBigEndian(const Bytes& data, size_t at)
{
    // Reads four bytes from position at as a big-endian 32-bit number. Callers first check that
    // four bytes remain.
    return static_cast<std::uint32_t>(data[at]) << 24 | static_cast<std::uint32_t>(data[at + 1]) << 16 |
           static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
}

void appendBigEndian(Bytes& out, size_t value)
{
    // Writes the low 32 bits of value, most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// The batch answer: every item of the batch signed with SHA-256 and RSA.
CK_RV signBatch(EVP_PKEY* key, const Bytes& batch, Bytes& answer)
{
    // The batch is a 32-bit big-endian count, then that many items, each a 32-bit big-endian
    // length and its bytes. The answer repeats the count, then each signature's length and bytes.
    // Example: 00 00 00 01, 00 00 00 02, 'h', 'i' is ten bytes holding count 1 and one two-byte
    // message, and at ends at 10, so the batch is accepted.
    if (batch.size() < 4)
        return CKR_DATA_INVALID;
    const std::uint32_t count = readBigEndian(batch, 0);
    // Every item needs at least its four-byte length, so a count above size/4 cannot fit. This
    // check bounds the loop before any signing starts.
    if (count > batch.size() / 4)
        return CKR_DATA_INVALID;
    answer.clear();
    appendBigEndian(answer, count);
    size_t at = 4;
    for (std::uint32_t item = 0; item < count; ++item) {
        // Comparing against what remains, rather than computing at + length, keeps these bounds
        // checks from overflowing.
        if (batch.size() - at < 4)
            return CKR_DATA_INVALID;
        const std::uint32_t length = readBigEndian(batch, at);
        at += 4;
        if (batch.size() - at < length)
            return CKR_DATA_INVALID;
        Bytes signature;
        const Bytes message(batch.begin() + static_cast<std::ptrdiff_t>(at),
                            batch.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (const CK_RV result = sha256RsaSign(key, message, signature); result != CKR_OK)
            return result;
        appendBigEndian(answer, signature.size());
        answer.insert(answer.end(), signature.begin(), signature.end());
        at += length;
    }
    // Bytes left after the last item make the whole batch invalid, even though every item was
    // signed.
    return at == batch.size() ? CKR_OK : CKR_DATA_INVALID;
}

CK_RV signWith(const Operation& operation, const Bytes& data, Bytes& signature)
{
    // Only CKM_RSA_PKCS and the batch mechanism get their own path; every other sign mechanism
    // goes to the default.
    switch (operation.mechanism) {
    case CKM_RSA_PKCS:
        return rsaPkcsSign(operation.key.get(), data, signature);
    case CKM_VENDOR_SIGN_BATCH:
        return signBatch(operation.key.get(), data, signature);
    default:  // SHA-256 with RSA: CKM_SHA256_RSA_PKCS and the vendor's single signing
        return sha256RsaSign(operation.key.get(), data, signature);
    }
}

// Writes `result` to a caller's buffer by PKCS#11's two-call rule; true when
// the operation is done (written, or failed for good).
CK_RV handOut(const Bytes& result, CK_BYTE_PTR buffer, CK_ULONG_PTR length, bool& done)
{
    // A null buffer is a length query and leaves done false, so the operation stays active for the
    // second call. A buffer that is too small does the same, answering CKR_BUFFER_TOO_SMALL with
    // the needed size.
    done = false;
    const CK_ULONG needed = result.size();
    if (!buffer) {
        *length = needed;
        return CKR_OK;
    }
    if (*length < needed) {
        *length = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(result.begin(), result.end(), buffer);
    *length = needed;
    done = true;
    return CKR_OK;
}

}  // namespace

bool isSignMechanism(CK_MECHANISM_TYPE mechanism)
{
    // These are the mechanisms signInit accepts, before the slot's own list narrows them.
    return mechanism == CKM_RSA_PKCS || mechanism == CKM_SHA256_RSA_PKCS || mechanism == CKM_VENDOR_SIGN_DEFAULT ||
           mechanism == CKM_VENDOR_SIGN_SINGLE || mechanism == CKM_VENDOR_SIGN_BATCH;
}

bool isDigestMechanism(CK_MECHANISM_TYPE mechanism) { return mechanism == CKM_SHA_1 || mechanism == CKM_SHA256; }

bool isVerifyMechanism(CK_MECHANISM_TYPE mechanism)
{
    // Only these two mechanisms can verify; none of the vendor signing mechanisms is accepted by
    // verifyInit.
    return mechanism == CKM_RSA_PKCS || mechanism == CKM_SHA256_RSA_PKCS;
}

CK_RV Module::digestInit(Call& call, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    if (mechanism)
        call.field("mechanism", hex(mechanism->mechanism));
    // The mechanism is the scripted detail, so a rule can fail one digest mechanism and not
    // another. The session and rules are checked before the null mechanism.
    if (const CK_RV result = enter("C_DigestInit", call, handle, session, slot,
                                   mechanism ? std::optional<CK_ULONG>(mechanism->mechanism) : std::nullopt);
        result != CKR_OK)
        return result;
    if (!mechanism)
        return CKR_ARGUMENTS_BAD;
    if (session->digest.active)
        return CKR_OPERATION_ACTIVE;
    if (!isDigestMechanism(mechanism->mechanism) || !mechanismAllowed(*slot, mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    if (mechanism->pParameter || mechanism->ulParameterLen)
        return CKR_MECHANISM_PARAM_INVALID;
    // A digest needs no key, so the operation holds a null one.
    session->digest = Operation{true, mechanism->mechanism, nullptr};
    return CKR_OK;
}

CK_RV Module::digest(Call& call, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                     CK_ULONG_PTR outLength)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    call.number("data", length).field("buffer", out && outLength ? std::to_string(*outLength) : "-");
    if (const CK_RV result = enter("C_Digest", call, handle, session, slot); result != CKR_OK)
        return result;
    if (!session->digest.active)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Bad arguments end the operation, so the application must call digestInit again.
    if (!outLength || (!data && length)) {
        session->digest.active = false;
        return CKR_ARGUMENTS_BAD;
    }
    Bytes digest = vendormodule::digest(session->digest.mechanism, inputBytes(data, length));
    // A configured digest length cuts or zero-pads the real digest. Example: SHA-256 gives 32
    // bytes; a length of 20 keeps the first 20, and 40 appends 8 zero bytes.
    if (slot->config.digestLength)
        digest.resize(*slot->config.digestLength, 0);
    bool done = false;
    const CK_RV result = handOut(digest, out, outLength, done);
    if (done)
        session->digest.active = false;
    return result;
}

CK_RV Module::signInit(Call& call, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    if (mechanism) {
        call.field("mechanism", hex(mechanism->mechanism));
    }
    call.number("key", key);
    // A policy parameter is accepted only with CKM_SHA256_RSA_PKCS, and only when both
    // ulParameterLen and the struct's own size field equal kSignPolicyParamsSize and its data is
    // set or dataLength is 0. It is traced but not kept in the operation.
    const bool policyParameter = mechanism && mechanism->mechanism == CKM_SHA256_RSA_PKCS && mechanism->pParameter &&
                                 mechanism->ulParameterLen == kSignPolicyParamsSize;
    const auto* policy = policyParameter ? static_cast<const SignPolicyParams*>(mechanism->pParameter) : nullptr;
    if (policy && policy->size == kSignPolicyParamsSize && (policy->data || !policy->dataLength))
        call.field("policy", hexBytes(policy->data, policy->dataLength));
    if (const CK_RV result = enter("C_SignInit", call, handle, session, slot,
                                   mechanism ? std::optional<CK_ULONG>(mechanism->mechanism) : std::nullopt);
        result != CKR_OK)
        return result;
    if (!mechanism)
        return CKR_ARGUMENTS_BAD;
    if (session->sign.active)
        return CKR_OPERATION_ACTIVE;
    if (!isSignMechanism(mechanism->mechanism) || !mechanismAllowed(*slot, mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    const bool hasParameter = mechanism->pParameter || mechanism->ulParameterLen;
    // Any other parameter, on any mechanism, is refused.
    if (hasParameter && !(policy && policy->size == kSignPolicyParamsSize && (policy->data || !policy->dataLength)))
        return CKR_MECHANISM_PARAM_INVALID;
    // A login is required only when the configured token flags include CKF_LOGIN_REQUIRED.
    // Otherwise a non-private key object can sign without one.
    if ((slot->config.flags & CKF_LOGIN_REQUIRED) && !slotStates_[slot->config.id].loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    const Object* object = visibleObject(*slot, key);
    // The key must be a visible private-key object, so a private object before login fails like a
    // missing handle.
    if (!object || object->objectClass != CKO_PRIVATE_KEY)
        return CKR_KEY_HANDLE_INVALID;
    session->sign = Operation{true, mechanism->mechanism, object->key};
    return CKR_OK;
}

CK_RV Module::sign(Call& call, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                   CK_ULONG_PTR signatureLength)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    call.number("data", length)
        .field("buffer", signature && signatureLength ? std::to_string(*signatureLength) : "-");
    if (const CK_RV result = enter("C_Sign", call, handle, session, slot); result != CKR_OK)
        return result;
    Operation& operation = session->sign;
    if (!operation.active)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!signatureLength || (!data && length)) {
        operation.active = false;
        return CKR_ARGUMENTS_BAD;
    }
    // A configured sign length answers a length query without signing. Without one, every call,
    // length queries included, signs the data afresh.
    if (!signature && slot->config.signLength) {  // the operation stays active, as after any length query
        *signatureLength = *slot->config.signLength;
        return CKR_OK;
    }
    Bytes result;
    // A failed signature, such as a malformed batch, ends the operation.
    if (const CK_RV signResult = signWith(operation, inputBytes(data, length), result); signResult != CKR_OK) {
        operation.active = false;
        return signResult;
    }
    bool done = false;
    const CK_RV handed = handOut(result, signature, signatureLength, done);
    if (done) {
        operation.active = false;
        // A configured signedLength replaces the reported length once the signature is written,
        // whatever its real size.
        if (slot->config.signedLength)
            *signatureLength = *slot->config.signedLength;
    }
    return handed;
}

// Like signInit, but no parameter is allowed, only isVerifyMechanism's mechanisms pass, the key
// must be a public-key object, and no login flag is checked beyond object visibility.
CK_RV Module::verifyInit(Call& call, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    if (mechanism)
        call.field("mechanism", hex(mechanism->mechanism));
    call.number("key", key);
    if (const CK_RV result = enter("C_VerifyInit", call, handle, session, slot,
                                   mechanism ? std::optional<CK_ULONG>(mechanism->mechanism) : std::nullopt);
        result != CKR_OK)
        return result;
    if (!mechanism)
        return CKR_ARGUMENTS_BAD;
    if (session->verify.active)
        return CKR_OPERATION_ACTIVE;
    if (!isVerifyMechanism(mechanism->mechanism) || !mechanismAllowed(*slot, mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    if (mechanism->pParameter || mechanism->ulParameterLen)
        return CKR_MECHANISM_PARAM_INVALID;
    const Object* object = visibleObject(*slot, key);
    if (!object || object->objectClass != CKO_PUBLIC_KEY)
        return CKR_KEY_HANDLE_INVALID;
    session->verify = Operation{true, mechanism->mechanism, object->key};
    return CKR_OK;
}

CK_RV Module::verify(Call& call, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                     CK_ULONG signatureLength)
{
    Session* session = nullptr;
    Slot* slot = nullptr;
    call.number("data", length).number("signature", signatureLength);
    if (const CK_RV result = enter("C_Verify", call, handle, session, slot); result != CKR_OK)
        return result;
    Operation& operation = session->verify;
    if (!operation.active)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Cleared before the argument check, so bad arguments and failed verifications alike need a
    // new verifyInit.
    operation.active = false;  // C_Verify always ends the operation
    if ((!data && length) || (!signature && signatureLength))
        return CKR_ARGUMENTS_BAD;
    const Bytes message = inputBytes(data, length);
    const Bytes given = inputBytes(signature, signatureLength);
    // Every mechanism other than CKM_RSA_PKCS goes to sha256RsaVerify, and the helper's answer is
    // returned unchanged.
    return operation.mechanism == CKM_RSA_PKCS ? rsaPkcsVerify(operation.key.get(), message, given)
                                               : sha256RsaVerify(operation.key.get(), message, given);
}

}  // namespace vendormodule
