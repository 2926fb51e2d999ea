#include "certkit/pkcs12_key_provider.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "certkit/error_codes.h"
#include "certkit/file_io.h"
#include "certkit/kit.h"
#include "openssl_util.h"

namespace certkit {

namespace {

// Safe-contents bags inside bags: deeper than this is no real file.
constexpr int kMaxBagNesting = 4;
// Key-derivation iterations of the MAC and of each encrypted part: far above
// what tools write (OpenSSL 2048, Windows 2000, newer tools up to some
// 600000), low enough that a hostile file cannot keep open() busy for long.
constexpr long kMaxIterations = 1000000;

void checkIterations(const ASN1_INTEGER* iterations, const char* what)
{
    // A count too large for a long reads as -1.
    const long count = iterations != nullptr ? ASN1_INTEGER_get(iterations) : 1;
    if (count < 0 || count > kMaxIterations)
        detail::throwKitError(error::kUnsupported, std::string("the PKCS#12 file's ") + what + " asks for more than " +
                                                       std::to_string(kMaxIterations) + " key-derivation iterations");
}

template <class Parameters, auto Free>
detail::OpenSslPtr<Parameters, Free> unpackParameters(const ASN1_TYPE* parameter, const ASN1_ITEM* item)
{
    detail::OpenSslPtr<Parameters, Free> parameters(
        parameter != nullptr ? static_cast<Parameters*>(ASN1_TYPE_unpack_sequence(item, parameter)) : nullptr);
    if (!parameters)
        detail::throwKitError(error::kBadEncoding, "the PKCS#12 file's encryption parameters do not decode");
    return parameters;
}

// Refuses an encryption whose key derivation would cost too much: PKCS#12 and
// PKCS#5 v1 PBE by their iteration count, PBES2 only with PBKDF2 (scrypt and
// others are not what the system's files use).
void checkEncryptionCost(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr) detail::throwKitError(error::kBadEncoding, "a PKCS#12 encryption names no algorithm");
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        const auto pbe = unpackParameters<PBEPARAM, PBEPARAM_free>(algorithm->parameter, ASN1_ITEM_rptr(PBEPARAM));
        checkIterations(pbe->iter, "encryption");
        return;
    }
    const auto pbes2 = unpackParameters<PBE2PARAM, PBE2PARAM_free>(algorithm->parameter, ASN1_ITEM_rptr(PBE2PARAM));
    if (pbes2->keyfunc == nullptr || OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2)
        detail::throwKitError(error::kUnsupported, "the PKCS#12 file uses a key derivation other than PBKDF2");
    const auto pbkdf2 =
        unpackParameters<PBKDF2PARAM, PBKDF2PARAM_free>(pbes2->keyfunc->parameter, ASN1_ITEM_rptr(PBKDF2PARAM));
    checkIterations(pbkdf2->iter, "encryption");
}

// One way of handing the password to OpenSSL: the bytes (NUL-terminated for
// OpenSSL's sake, the length counts without it), or no password at all.
struct PasswordForm {
    SecureBytes text;
    bool absent = false;

    const char* data() const { return absent ? nullptr : reinterpret_cast<const char*>(text.data()); }
    int length() const { return absent ? 0 : static_cast<int>(text.size() - 1); }
};

PasswordForm formOf(ByteView bytes)
{
    PasswordForm form;
    form.text.assign(bytes.begin(), bytes.end());
    form.text.push_back(0);
    return form;
}

bool hasHighBytes(ByteView bytes)
{
    for (const unsigned char byte : bytes) {
        if (byte >= 0x80) return true;
    }
    return false;
}

// The forms to try, most likely first. OpenSSL reads a password as UTF-8
// and, when it is none, as one character per byte; the system's own reader
// always takes one character per byte, so a password with bytes above 0x7F
// is also tried as the UTF-8 of those characters (the same thing unless its
// bytes happen to be valid UTF-8). An empty password is also tried as no
// password, as some tools write it. The typed characters (UTF-8) come last,
// unless one of the forms before is the same.
std::vector<PasswordForm> passwordForms(ByteView password, ByteView characters)
{
    detail::checkedIntLength(password.size(), "the password");
    detail::checkedIntLength(characters.size(), "the password");
    std::vector<PasswordForm> forms;
    forms.push_back(formOf(password));
    if (hasHighBytes(password)) {
        SecureBytes latin1AsUtf8;
        for (const unsigned char byte : password) {
            if (byte < 0x80) {
                latin1AsUtf8.push_back(byte);
            } else {
                latin1AsUtf8.push_back(static_cast<unsigned char>(0xC0 | (byte >> 6)));
                latin1AsUtf8.push_back(static_cast<unsigned char>(0x80 | (byte & 0x3F)));
            }
        }
        forms.push_back(formOf(latin1AsUtf8));
    }
    if (password.empty()) {
        PasswordForm none;
        none.absent = true;
        forms.push_back(std::move(none));
    }
    const PasswordForm typed = formOf(characters);
    if (!characters.empty() &&
        std::none_of(forms.begin(), forms.end(), [&](const PasswordForm& form) { return form.text == typed.text; }))
        forms.push_back(typed);
    return forms;
}

Bytes localKeyId(const PKCS12_SAFEBAG* bag)
{
    const ASN1_TYPE* attribute = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (attribute == nullptr || attribute->type != V_ASN1_OCTET_STRING) return {};
    const ASN1_OCTET_STRING* id = attribute->value.octet_string;
    const unsigned char* data = ASN1_STRING_get0_data(id);
    return Bytes(data, data + ASN1_STRING_length(id));
}

struct SafeContentsDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
using SafeContentsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeContentsDeleter>;

struct AuthSafesDeleter {
    void operator()(STACK_OF(PKCS7) * safes) const { sk_PKCS7_pop_free(safes, PKCS7_free); }
};
using AuthSafesPtr = std::unique_ptr<STACK_OF(PKCS7), AuthSafesDeleter>;

// What the bags of a file hold, read with one password form.
struct FileContents {
    std::optional<PrivateKey> key;
    Bytes keyId;
    std::vector<X509Certificate> certificates;
    std::vector<Bytes> certificateIds;  // parallel to certificates
};

class ContentsReader {
public:
    explicit ContentsReader(const PasswordForm& password) : password_(password), context_(Kit::context()) {}

    FileContents read(PKCS12* file)
    {
        AuthSafesPtr safes(PKCS12_unpack_authsafes(file));
        if (!safes) detail::throwKitError(error::kBadEncoding, "the PKCS#12 file's contents do not decode");
        for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) readSafe(sk_PKCS7_value(safes.get(), i));
        return std::move(contents_);
    }

private:
    void readSafe(PKCS7* safe)
    {
        SafeContentsPtr bags;
        switch (OBJ_obj2nid(safe->type)) {
            case NID_pkcs7_data:
                bags.reset(PKCS12_unpack_p7data(safe));
                if (!bags) detail::throwKitError(error::kBadEncoding, "a part of the PKCS#12 file does not decode");
                break;
            case NID_pkcs7_encrypted: {
                const PKCS7_ENC_CONTENT* encrypted =
                    safe->d.encrypted != nullptr ? safe->d.encrypted->enc_data : nullptr;
                if (encrypted == nullptr || encrypted->enc_data == nullptr)
                    detail::throwKitError(error::kBadEncoding, "an encrypted part of the PKCS#12 file has no data");
                checkEncryptionCost(encrypted->algorithm);
                // Decrypted in the kit's context, where RC2-40 lives.
                bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(
                    PKCS12_item_decrypt_d2i_ex(encrypted->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password_.data(),
                                               password_.length(), encrypted->enc_data, 1, context_, nullptr)));
                if (!bags)
                    detail::throwKitError(error::kBadPassword,
                                          "the password does not open the PKCS#12 file: an encrypted part does not "
                                          "decrypt with it");
                break;
            }
            default:
                detail::throwKitError(error::kUnsupported,
                                      "the PKCS#12 file has a part that is neither plain nor password-encrypted");
        }
        readBags(bags.get(), 0);
    }

    void readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth)
    {
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
                case NID_keyBag:
                    takeKey(PKCS12_SAFEBAG_get0_p8inf(bag), bag);
                    break;
                case NID_pkcs8ShroudedKeyBag: {
                    const X509_ALGOR* algorithm = nullptr;
                    if (const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag))
                        X509_SIG_get0(shrouded, &algorithm, nullptr);
                    checkEncryptionCost(algorithm);
                    detail::Pkcs8Ptr keyInfo(
                        PKCS12_decrypt_skey_ex(bag, password_.data(), password_.length(), context_, nullptr));
                    if (!keyInfo)
                        detail::throwKitError(error::kBadPassword,
                                              "the password does not open the PKCS#12 file: the key does not decrypt "
                                              "with it");
                    takeKey(keyInfo.get(), bag);
                    break;
                }
                case NID_certBag:
                    takeCertificate(bag);
                    break;
                case NID_safeContentsBag:
                    if (depth >= kMaxBagNesting)
                        detail::throwKitError(error::kBadEncoding, "the PKCS#12 file's bags are nested too deeply");
                    readBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
                    break;
                default:  // CRL and secret bags: nothing the system uses
                    break;
            }
        }
    }

    void takeKey(const PKCS8_PRIV_KEY_INFO* keyInfo, const PKCS12_SAFEBAG* bag)
    {
        if (contents_.key) return;
        if (keyInfo == nullptr) detail::throwKitError(error::kBadEncoding, "a key bag of the PKCS#12 file is empty");
        detail::EvpPkeyPtr key(EVP_PKCS82PKEY_ex(keyInfo, context_, nullptr));
        if (!key) detail::throwKitError(error::kUnsupported, "the private key of the PKCS#12 file cannot be read");
        contents_.key = PrivateKey::fromNative(key.get());
        contents_.keyId = localKeyId(bag);
    }

    void takeCertificate(const PKCS12_SAFEBAG* bag)
    {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return;
        // OpenSSL 3.0 hands out a bag's certificate only decoded (without
        // a library context, where its key is merely not decoded); the kit
        // decodes the DER again in its own context.
        detail::X509Ptr certificate(PKCS12_SAFEBAG_get1_cert(bag));
        const int length = certificate ? i2d_X509(certificate.get(), nullptr) : -1;
        if (length <= 0)
            detail::throwKitError(error::kBadEncoding, "a certificate bag of the PKCS#12 file holds no certificate");
        Bytes der(static_cast<std::size_t>(length));
        unsigned char* out = der.data();
        i2d_X509(certificate.get(), &out);
        contents_.certificates.push_back(X509Certificate::fromDer(der));
        contents_.certificateIds.push_back(localKeyId(bag));
    }

    const PasswordForm& password_;
    OSSL_LIB_CTX* context_;
    FileContents contents_;
};

// True when the MAC verifies with the password, false when it does not;
// throws when it cannot be computed at all.
bool macVerifies(PKCS12* file, const PasswordForm& password)
{
    detail::clearOpenSslErrors();
    if (PKCS12_verify_mac(file, password.data(), password.length()) == 1) return true;
    // A plain mismatch leaves no error behind.
    if (ERR_peek_error() != 0)
        detail::throwKitError(error::kUnsupported, "the PKCS#12 file's integrity MAC cannot be computed");
    return false;
}

std::optional<std::size_t> findEndEntity(const FileContents& contents)
{
    const auto& certificates = contents.certificates;
    if (contents.key) {
        if (!contents.keyId.empty()) {
            for (std::size_t i = 0; i < certificates.size(); ++i) {
                if (contents.certificateIds[i] == contents.keyId) return i;
            }
        }
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            EVP_PKEY* publicKey = X509_get0_pubkey(certificates[i].native());
            detail::clearOpenSslErrors();
            if (publicKey != nullptr && contents.key->matches(PublicKey::fromNative(publicKey))) return i;
        }
        return std::nullopt;
    }
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        const int ca = X509_check_ca(certificates[i].native());
        detail::clearOpenSslErrors();
        if (ca == 0) return i;
    }
    return std::nullopt;
}

}  // namespace

void Pkcs12KeyProvider::open(const std::filesystem::path& path, ByteView password, ByteView characters)
{
    close();
    const Bytes contents = readFile(path, kMaxFileSize);
    openData(contents, password, characters);
}

void Pkcs12KeyProvider::openData(ByteView fileContents, ByteView password, ByteView characters)
{
    close();
    // Made in the kit's context first, so that the MAC is computed there.
    const auto file = detail::decodeWhole<PKCS12, PKCS12_free>(
        fileContents, PKCS12_init_ex(NID_pkcs7_data, Kit::context(), nullptr), d2i_PKCS12, "PKCS#12 file");

    const bool hasMac = PKCS12_mac_present(file.get()) == 1;
    if (hasMac) {
        const ASN1_INTEGER* macIterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, file.get());
        checkIterations(macIterations, "integrity MAC");
    }
    std::optional<common::KitException> lastRefusal;
    for (const auto& form : passwordForms(password, characters)) {
        if (hasMac && !macVerifies(file.get(), form)) continue;
        try {
            FileContents contents = ContentsReader(form).read(file.get());
            endEntity_ = findEndEntity(contents);
            privateKey_ = std::move(contents.key);
            certificates_ = std::move(contents.certificates);
            open_ = true;
            return;
        } catch (const common::KitException& refusal) {
            if (refusal.firstCode() != error::kBadPassword) throw;
            lastRefusal = refusal;
        }
    }
    if (lastRefusal) throw *lastRefusal;
    detail::throwKitError(error::kBadPassword,
                          "the password does not open the PKCS#12 file: its integrity MAC does not verify");
}

void Pkcs12KeyProvider::close() noexcept
{
    open_ = false;
    privateKey_.reset();
    certificates_.clear();
    endEntity_.reset();
}

void Pkcs12KeyProvider::requireOpen() const
{
    if (!open_) detail::throwKitError(error::kNotReady, "no PKCS#12 file is open");
}

const std::optional<PrivateKey>& Pkcs12KeyProvider::privateKey() const
{
    requireOpen();
    return privateKey_;
}

const std::vector<X509Certificate>& Pkcs12KeyProvider::certificates() const
{
    requireOpen();
    return certificates_;
}

std::optional<X509Certificate> Pkcs12KeyProvider::certificateForDigitalSignature() const
{
    requireOpen();
    if (!endEntity_ || !certificates_[*endEntity_].allowsDigitalSignature()) return std::nullopt;
    return certificates_[*endEntity_];
}

}  // namespace certkit
