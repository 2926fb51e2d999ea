// The PFX reader against files the openssl command writes at test time,
// hand-made files for what the tool cannot write, and outside vectors.
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cryptoqm/exception.h"
#include "cryptoqm/pfxreader.h"
#include "pfx_testkit.h"
#include "testsupport/typed_passwords.h"

using CryptoQM::CertKeyPair;
using CryptoQM::PfxReader;
using pfxtest::Failure;
using pfxtest::octetString;
using pfxtest::safeBag;
using pfxtest::sequence;

namespace fs = std::filesystem;

namespace {

// The exact message `verifyMac` gives when the MAC does not match. The tests expect it wherever
// only the MAC can catch a wrong password.
const std::string kMacFailed = "Message authentication on the PFX failed. Verify the PKCS#12 password.";
// The message `parse` gives when an encrypted part uses a scheme the reader does not decrypt. Both
// the 3DES certificate case and the vector files expect it.
const std::string kUnsupportedPart = "Unsupported encryption algorithm in EncryptedData.";
// Fixed install path of the Python cryptography test vectors. The vector tests read their files
// from here and need that package installed.
const fs::path kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors";

// One result of `readAll`: the id as `containerIds` lists it, and the pair `getCertKeyPair` filled
// for that id.
struct Container {
    std::string id;
    CertKeyPair pair;
};

// Parses, checks the MAC and takes out every container, as the file device does.
std::vector<Container> readAll(const std::string& pfxBytes, const std::string& password)
{
    const CryptoPP::SecByteBlock secret = pfxtest::block(password);
    PfxReader reader(secret);
    CryptoPP::StringStore source(pfxBytes);
    reader.parse(source);
    // The MAC is checked only after `parse` has built the structure. A wrong MAC therefore throws
    // here, before any container is read.
    reader.verifyMac();
    std::vector<Container> containers;
    for (const std::string& id : reader.containerIds()) {
        // The element is added first and then filled in place, so the pair is written straight
        // into the vector.
        containers.emplace_back();
        containers.back().id = id;
        reader.getCertKeyPair(id, containers.back().pair);
    }
    return containers;
}

// Unencrypted PKCS#8 DER of the credential's key, as written by openssl. The reader's `privateKey`
// is compared byte for byte against this form.
std::string keyDer(const cqmtest::Credential& credential)
{
    return cqmtest::runChecked(
        {"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", credential.key.string(), "-outform", "DER"});
}

void expectContainer(const Container& container, const cqmtest::Credential& credential)
{
    // The openssl files use the certificate's SHA-1 as the local key id, so the container id must
    // equal that hash.
    EXPECT_EQ(cqmtest::certificateSha1(credential), container.id);
    EXPECT_EQ(pfxtest::fileBytes(credential.certDer), pfxtest::str(container.pair.certificate));
    EXPECT_TRUE(container.pair.privateKey == pfxtest::block(keyDer(credential)));
}

// Only the password is set here. Every other option keeps the default `Pkcs12Options` gives it,
// and each case changes just what it tests.
cqmtest::Pkcs12Options legacyOptions(const std::string& password)
{
    cqmtest::Pkcs12Options options;
    options.password = password;
    return options;
}

// --------------------------------------------------------- interoperability

struct InteropCase {
    const char* name;
    // Kept apart from `readerPassword` because the reader widens each byte into one UTF-16 unit,
    // while the tool encodes the characters from UTF-8.
    std::string filePassword;    // as the openssl command gets it (UTF-8)
    std::string readerPassword;  // the bytes the reader gets
    // An empty value leaves the tool's default scheme for the certificate part; "NONE" leaves that
    // part unencrypted.
    std::string certPbe;
    std::string friendlyName;  // UTF-8
    // Adds the "ca" certificate with no key. The expected count of one container shows that such a
    // bag forms no container.
    bool extraCertificate = false;
};

TEST(PfxReaderInterop, LegacyFilesWrittenByOpenssl)
{
    // For example, "ü" is C3 BC in the file password but the single byte FC for the reader, which
    // becomes unit 00FC, the same unit the tool derives.
    const InteropCase cases[] = {
        {"RC2-40 certificates, 3DES key", "Heslo-123", "Heslo-123", "", ""},
        {"empty password", "", "", "", ""},
        // Each password byte is one UTF-16 unit, so a Latin-1 byte string
        // opens what the tool wrote for the same characters in UTF-8.
        {"non-ASCII password",
         "Gr\xC3\xBC\xC3\x9F"
         "e-\xC3\xA9",
         "Gr\xFC\xDF"
         "e-\xE9",
         "", ""},
        {"unencrypted certificates", "Heslo-123", "Heslo-123", "NONE", ""},
        {"friendly name", "Heslo-123", "Heslo-123", "", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88"},
        {"extra CA certificate without a key", "Heslo-123", "Heslo-123", "", "", true},
    };
    const cqmtest::Credential& alice = pfxtest::credential("alice");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cqmtest::Pkcs12Options options = legacyOptions(c.filePassword);
        options.certPbe = c.certPbe;
        options.friendlyName = c.friendlyName;
        if (c.extraCertificate) options.extraCerts.push_back(pfxtest::credential("ca").cert);
        const std::string file = pfxtest::pkcs12Bytes(alice, options);

        // Every case must give exactly one container, alice's, with her certificate and key.
        const std::vector<Container> containers = readAll(file, c.readerPassword);
        ASSERT_EQ(1u, containers.size());
        expectContainer(containers[0], alice);

        // The friendly name is checked through the parsed structure without `verifyMac`. Every bag
        // in every content must carry exactly the one name that was written.
        if (!c.friendlyName.empty()) {
            const CryptoPP::SecByteBlock secret = pfxtest::block(c.readerPassword);
            PfxReader reader(secret);
            CryptoPP::StringStore source(file);
            reader.parse(source);
            for (const auto& contents : reader.getAuthenticatedSafe().getContents()) {
                for (const auto& bag : contents->getBags())
                    EXPECT_EQ(std::vector<std::string>{c.friendlyName}, bag->getFriendlyNames());
            }
        }
    }
}

// Bob's file is joined first, so the expected order is bob then alice: first seen in the file, not
// sorted by id.
TEST(PfxReaderInterop, TwoContainersInFirstSeenOrder)
{
    const cqmtest::TempFolder folder;
    const cqmtest::Credential& alice = pfxtest::credential("alice");
    const cqmtest::Credential& bob = pfxtest::credential("bob");
    cqmtest::makePkcs12(folder / "alice.p12", alice, legacyOptions("spolecne"));
    cqmtest::makePkcs12(folder / "bob.p12", bob, legacyOptions("spolecne"));
    cqmtest::joinPkcs12({folder / "bob.p12", folder / "alice.p12"}, "spolecne", folder / "both.p12");

    const std::vector<Container> containers = readAll(pfxtest::fileBytes(folder / "both.p12"), "spolecne");
    ASSERT_EQ(2u, containers.size());
    expectContainer(containers[0], bob);
    expectContainer(containers[1], alice);
}

// ------------------------------------------------------------ wrong password

TEST(PfxReaderPassword, WrongPasswordFailsInTheEncryptedPartBeforeTheMac)
{
    // The reader's password differs from the file's only in the case of its first letter.
    const std::string file = pfxtest::pkcs12Bytes(pfxtest::credential("alice"), legacyOptions("Heslo-123"));
    const CryptoPP::SecByteBlock secret = pfxtest::block("heslo-123");
    PfxReader reader(secret);
    CryptoPP::StringStore source(file);
    // `parse` already decrypts the RC2 certificate part, so a wrong key fails there and
    // `verifyMac` is never reached.
    try {
        reader.parse(source);
        FAIL() << "a wrong password parsed";
    } catch (const CryptoPP::InvalidCiphertext& e) {
        // The usual outcome: the padding check of the decrypted block throws, with the Crypto++
        // message shown.
        EXPECT_STREQ("StreamTransformationFilter: invalid PKCS #7 block padding found", e.what());
    } catch (const CryptoPP::BERDecodeErr&) {
        // the wrong plaintext happened to end in a valid padding
    }
}

// With the certificate part unencrypted, `parse` decrypts nothing, so a wrong password passes it
// and only `verifyMac` refuses it.
TEST(PfxReaderPassword, WrongPasswordWithoutEncryptedPartFailsTheMac)
{
    // The file password is "Grüße" in UTF-8. The candidates tried below are an ASCII look-alike,
    // the same UTF-8 bytes widened one byte per unit, and the empty password.
    cqmtest::Pkcs12Options options = legacyOptions(
        "Gr\xC3\xBC\xC3\x9F"
        "e");
    options.certPbe = "NONE";
    const std::string file = pfxtest::pkcs12Bytes(pfxtest::credential("alice"), options);
    // The UTF-8 bytes themselves are not the password the tool used.
    for (const std::string& wrong : {std::string("Grusse"),
                                     std::string("Gr\xC3\xBC\xC3\x9F"
                                                 "e"),
                                     std::string()}) {
        SCOPED_TRACE(wrong);
        const CryptoPP::SecByteBlock secret = pfxtest::block(wrong);
        PfxReader reader(secret);
        CryptoPP::StringStore source(file);
        reader.parse(source);
        pfxtest::expectFailure([&] { reader.verifyMac(); },
                               {Failure::kLibrary, kMacFailed, CryptoQM::CryptoQMException::kMacCheckFailed});
    }
}

// Writes each UTF-16 unit high byte first. For example, unit 017D gives the bytes 01 7D, and a
// string of n units gives 2n bytes.
std::string utf16BigEndian(std::u16string_view characters)
{
    std::string bytes;
    for (const char16_t unit : characters) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

TEST(PfxReaderPassword, Utf16SpellingReadsWhatOpensslWroteForTheCharacters)
{
    // Both passwords are turned into big-endian UTF-16 bytes, the form the `kUtf16` spelling
    // reads.
    const std::string characters = utf16BigEndian(testsupport::kCzech.characters);
    const std::string oneLetterOff = utf16BigEndian(testsupport::kCzechOneLetterOff.characters);
    const cqmtest::Credential& alice = pfxtest::credential("alice");
    for (const char* certPbe : {"", "NONE"}) {  // a wrong password fails in the RC2 part, or else in the MAC
        SCOPED_TRACE(*certPbe ? certPbe : "RC2-40 certificates");
        cqmtest::Pkcs12Options options = legacyOptions(std::string(testsupport::kCzech.utf8));
        options.certPbe = certPbe;
        const std::string file = pfxtest::pkcs12Bytes(alice, options);

        const CryptoPP::SecByteBlock secret = pfxtest::block(characters);
        // With `kUtf16` the secret's bytes are taken as UTF-16 units already, so characters
        // outside Latin-1 match what the tool derived from UTF-8.
        PfxReader reader(secret, CryptoQM::PasswordSpelling::kUtf16);
        CryptoPP::StringStore source(file);
        reader.parse(source);
        reader.verifyMac();
        const std::vector<std::string> ids = reader.containerIds();
        ASSERT_EQ(1u, ids.size());
        CertKeyPair pair;
        reader.getCertKeyPair(ids[0], pair);
        expectContainer({ids[0], pair}, alice);

        // Neither the byte-wise spelling nor a wrong letter reads the file.
        for (const auto& [password, spelling] :
             {std::pair{std::string(testsupport::kCzech.cp1250), CryptoQM::PasswordSpelling::kByteWise},
              std::pair{oneLetterOff, CryptoQM::PasswordSpelling::kUtf16}}) {
            const CryptoPP::SecByteBlock wrong = pfxtest::block(password);
            PfxReader refused(wrong, spelling);
            CryptoPP::StringStore again(file);
            // Either stage may throw, depending on `certPbe`: the RC2 part during `parse`, or the
            // MAC during `verifyMac`.
            EXPECT_ANY_THROW({
                refused.parse(again);
                refused.verifyMac();
            });
        }
    }
}

// ---------------------------------------------------------- refused files

enum class Stage { kParse, kVerifyMac, kPrivateKey };

// `makeFile` builds the file only when its case runs. Each case carries the stage where the reader
// must stop and the failure expected there.
struct RefusedCase {
    const char* name;
    std::function<std::string()> makeFile;
    Stage stage;
    pfxtest::ExpectedFailure failure;
};

// Runs the reader up to `stage` and expects the failure exactly there.
void expectRefusedAt(const std::string& file, const std::string& password, Stage stage,
                     const pfxtest::ExpectedFailure& failure)
{
    // The `Stage` values are run in order. Every stage before the expected one must succeed, and
    // `ASSERT_NO_THROW` ends only this helper when one fails.
    const CryptoPP::SecByteBlock secret = pfxtest::block(password);
    PfxReader reader(secret);
    CryptoPP::StringStore source(file);
    auto parse = [&] { reader.parse(source); };
    // Returns the void result of `expectFailure`, so the later stages are not run.
    if (stage == Stage::kParse) return pfxtest::expectFailure(parse, failure);
    ASSERT_NO_THROW(parse());
    auto verify = [&] { reader.verifyMac(); };
    if (stage == Stage::kVerifyMac) return pfxtest::expectFailure(verify, failure);
    ASSERT_NO_THROW(verify());
    // The key stage needs at least one container, and the failure is expected from reading the
    // first one.
    const std::vector<std::string> ids = reader.containerIds();
    ASSERT_FALSE(ids.empty());
    CertKeyPair pair;
    pfxtest::expectFailure([&] { reader.getCertKeyPair(ids[0], pair); }, failure);
}

// Uses the password "pw", the same one `expectRefusedAt` is given for these cases.
std::string opensslFile(const std::function<void(cqmtest::Pkcs12Options&)>& adjust)
{
    cqmtest::Pkcs12Options options = legacyOptions("pw");
    adjust(options);
    return pfxtest::pkcs12Bytes(pfxtest::credential("alice"), options);
}

// Overwrites the value byte of the version INTEGER. When the SEQUENCE length byte has its top bit
// set, 0x7F of it counts the length bytes that follow: 30 82 xx xx puts the INTEGER at offset 4,
// and byte 6 is replaced.
std::string withVersion(std::string pfxBytes, char version)
{
    // SEQUENCE header, then INTEGER 02 01 03.
    const std::size_t header = 2 + ((pfxBytes[1] & 0x80) ? (pfxBytes[1] & 0x7F) : 0);
    EXPECT_EQ(std::string("\x02\x01\x03", 3), pfxBytes.substr(header, 3));
    pfxBytes[header + 2] = version;
    return pfxBytes;
}

std::vector<std::string> opensslParts()
{
    // The authSafe ContentInfos of a default openssl file, ready to be wrapped again in a
    // hand-made PFX with a fresh MAC.
    return pfxtest::authSafeParts(opensslFile([](auto&) {}));
}

TEST(PfxReaderRefused, FilesTheReaderDoesNotTake)
{
    // Each case names the stage it must fail at. The key-bag cases fail only in `getCertKeyPair`;
    // every other case fails during `parse`.
    const RefusedCase cases[] = {
        {"version 2",
         [] { return withVersion(opensslFile([](auto&) {}), 2); },
         Stage::kParse,
         {Failure::kInvalidDataFormat, "Expecting PKCS#12 message version 3."}},
        {"SHA-256 MAC",
         [] { return opensslFile([](auto& o) { o.macAlg = "sha256"; }); },
         Stage::kParse,
         {Failure::kLibrary, "Unsupported digest algorithm - only SHA is supported for the moment."}},
        {"3DES-encrypted certificates",
         [] { return opensslFile([](auto& o) { o.certPbe = "PBE-SHA1-3DES"; }); },
         Stage::kParse,
         {Failure::kLibrary, kUnsupportedPart}},
        {"RC2-encrypted key bag",
         [] { return opensslFile([](auto& o) { o.keyPbe = "PBE-SHA1-RC2-40"; }); },
         Stage::kPrivateKey,
         {Failure::kLibrary, "Unsupported encryption algorithm in PKCS8ShroudedKeyBag."}},
        // PBES2 parameters are no PKCS#12 scheme's and do not decode; the
        // failure names the scheme.
        {"AES and PBKDF2 (no -legacy)",
         [] { return opensslFile([](auto& o) { o.legacy = false; }); },
         Stage::kParse,
         {Failure::kBerDecode,
          "BER decode error: an encrypted part of the PKCS#12 file uses the algorithm 1.2.840.113549.1.5.13, which "
          "this reader does not read (only 1.2.840.113549.1.12.1.6)"}},
        {"AES key bag",
         [] { return opensslFile([](auto& o) { o.keyPbe = "AES-256-CBC"; }); },
         Stage::kParse,
         {Failure::kBerDecode,
          "BER decode error: a key bag of the PKCS#12 file uses the algorithm 1.2.840.113549.1.5.13, which this "
          "reader does not read (only 1.2.840.113549.1.12.1.3)"}},
        {"no MAC", [] { return opensslFile([](auto& o) { o.noMac = true; }); }, Stage::kParse, {Failure::kBerDecode}},
        {"authSafe of type signedData",
         [] { return pfxtest::pfxWithAuthSafeType("1.2.840.113549.1.7.2", opensslParts(), "pw"); },
         Stage::kParse,
         {Failure::kInvalidDataFormat, "currently no other content apart from DATA supported!!"}},
        {"element after macData",
         [] {
             // The extra OCTET STRING follows macData inside the PFX SEQUENCE, where the reader
             // expects the end.
             pfxtest::MacOptions mac;
             mac.extraInPfx = octetString("x");
             return pfxtest::pfx(opensslParts(), "pw", mac);
         },
         Stage::kParse,
         {Failure::kBerDecode}},
        {"element after the MAC iterations",
         [] {
             // The extra element sits after the iterations INTEGER, inside macData.
             pfxtest::MacOptions mac;
             mac.extraInMacData = octetString("x");
             return pfxtest::pfx(opensslParts(), "pw", mac);
         },
         Stage::kParse,
         {Failure::kBerDecode}},
        {"truncated",
         [] {
             const std::string f = opensslFile([](auto&) {});
             // Cuts the last five bytes, so the outer length promises more bytes than the input
             // holds.
             return f.substr(0, f.size() - 5);
         },
         Stage::kParse,
         {Failure::kBerDecode}},
        {"empty input", [] { return std::string(); }, Stage::kParse, {Failure::kBerDecode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusedAt(c.makeFile(), "pw", c.stage, c.failure);
    }
}

TEST(PfxReaderRefused, MacIterationCountOutsideTheGuard)
{
    // Both counts still parse, and `verifyMac` refuses them with the range message before the MAC
    // is compared.
    for (long count : {CryptoQM::kMaxPkcs12Iterations + 1, -1L}) {
        SCOPED_TRACE(count);
        pfxtest::MacOptions mac;
        mac.iterations = count;
        // The PFX holds a single data part with no bags.
        expectRefusedAt(pfxtest::pfx({pfxtest::dataPart({})}, "pw", mac), "pw", Stage::kVerifyMac,
                        {Failure::kLibrary, "PKCS#12 iteration count out of range."});
    }
}

// --------------------------------------------------- hand-made structures

TEST(PfxReaderMac, IterationFieldAbsentZeroOrSet)
{
    // The parts are reused for all four counts, so only the iterations field of macData changes.
    const std::vector<std::string> parts = opensslParts();
    for (const std::optional<long>& count :
         {std::optional<long>(), std::optional<long>(0), std::optional<long>(1), std::optional<long>(2048)}) {
        SCOPED_TRACE(count ? std::to_string(*count) : "absent");
        pfxtest::MacOptions mac;
        // The kit derives the MAC with one iteration when the field is absent and for 0. The
        // reader must give the same result for both.
        mac.iterations = count;
        const std::vector<Container> containers = readAll(pfxtest::pfx(parts, "pw", mac), "pw");
        ASSERT_EQ(1u, containers.size());
        expectContainer(containers[0], pfxtest::credential("alice"));
    }
}

// The key bag value and the certificate of a credential, from an openssl file.
struct BagValues {
    std::string encryptedKey;  // EncryptedPrivateKeyInfo under "pw"
    std::string certificate;   // DER
};

// `certPbe` "NONE" leaves the certificate part unencrypted, so its bags can be read directly. The
// key bag is still the EncryptedPrivateKeyInfo under "pw".
BagValues bagValuesOf(const cqmtest::Credential& credential)
{
    cqmtest::Pkcs12Options options = legacyOptions("pw");
    options.certPbe = "NONE";
    const std::vector<std::string> parts = pfxtest::authSafeParts(pfxtest::pkcs12Bytes(credential, options));
    BagValues values;
    for (const std::string& part : parts) {
        for (const std::string& bag : pfxtest::dataPartBags(part)) {
            // A bag counts as the key bag when the encoded key bag OID appears anywhere in its
            // bytes. If several match, the last one is kept.
            if (bag.find(pfxtest::oid(pfxtest::kKeyBagOid)) != std::string::npos) values.encryptedKey = pfxtest::bagValue(bag);
        }
    }
    values.certificate = pfxtest::fileBytes(credential.certDer);
    return values;
}

TEST(PfxReaderContainers, ChosenByLocalKeyId)
{
    const BagValues alice = bagValuesOf(pfxtest::credential("alice"));
    const BagValues bob = bagValuesOf(pfxtest::credential("bob"));
    const std::string aliceKey = keyDer(pfxtest::credential("alice"));
    const std::string bobKey = keyDer(pfxtest::credential("bob"));
    // The id bytes 01 02 become the container id "0102", and FF becomes "FF", in the uppercase hex
    // the cases expect.
    const std::string id0102 = pfxtest::localKeyId("\x01\x02");
    const std::string idFF = pfxtest::localKeyId("\xFF");
    // One shared certificate bag for alice, tagged with id 01 02.
    const std::string certBag = safeBag(pfxtest::kCertBagOid, pfxtest::x509CertBagValue(alice.certificate), {id0102});

    struct Expected {
        std::string id;
        std::string certificate;
        std::string key;
    };
    struct Case {
        const char* name;
        std::vector<std::string> bags;
        std::vector<Expected> containers;
    };
    // Each case lists the expected containers in order. A member whose bag is missing is expected
    // to be empty.
    const Case cases[] = {
        {"certificate and key share 01 02",
         {certBag, safeBag(pfxtest::kKeyBagOid, alice.encryptedKey, {id0102})},
         {{"0102", alice.certificate, aliceKey}}},
        {"two key bags with one id: the second wins",
         {safeBag(pfxtest::kKeyBagOid, alice.encryptedKey, {id0102}), certBag, safeBag(pfxtest::kKeyBagOid, bob.encryptedKey, {id0102})},
         {{"0102", alice.certificate, bobKey}}},
        {"different ids give two containers",
         {certBag, safeBag(pfxtest::kKeyBagOid, bob.encryptedKey, {idFF})},
         {{"0102", alice.certificate, ""}, {"FF", "", bobKey}}},
        {"bags without ids give no container",
         {safeBag(pfxtest::kCertBagOid, pfxtest::x509CertBagValue(alice.certificate), {}, false),
          safeBag(pfxtest::kKeyBagOid, alice.encryptedKey, {})},
         {}},
        {"a plain keyBag is listed but never used",
         {certBag, safeBag("1.2.840.113549.1.12.10.1.1", aliceKey, {id0102})},
         {{"0102", alice.certificate, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's bags go into a single data part of a PFX whose MAC is made with "pw".
        const std::vector<Container> containers = readAll(pfxtest::pfx({pfxtest::dataPart(c.bags)}, "pw"), "pw");
        ASSERT_EQ(c.containers.size(), containers.size());
        for (std::size_t i = 0; i < containers.size(); ++i) {
            EXPECT_EQ(c.containers[i].id, containers[i].id);
            EXPECT_EQ(c.containers[i].certificate, pfxtest::str(containers[i].pair.certificate));
            EXPECT_EQ(c.containers[i].key, pfxtest::str(containers[i].pair.privateKey));
        }
    }
}

// The pair is filled first and then reused, to show that an id with no bags clears both fields and
// does not keep the old values.
TEST(PfxReaderContainers, UnknownIdEmptiesThePair)
{
    const std::string file = pfxtest::pkcs12Bytes(pfxtest::credential("alice"), legacyOptions("pw"));
    const CryptoPP::SecByteBlock secret = pfxtest::block("pw");
    PfxReader reader(secret);
    CryptoPP::StringStore source(file);
    reader.parse(source);
    reader.verifyMac();
    CertKeyPair pair;
    reader.getCertKeyPair(reader.containerIds().at(0), pair);
    ASSERT_FALSE(pair.privateKey.empty());
    reader.getCertKeyPair("0102", pair);
    EXPECT_TRUE(pair.certificate.empty());
    EXPECT_TRUE(pair.privateKey.empty());
}

// ------------------------------------------------------------ outside vectors

std::string opensslOutput(const fs::path& file, const std::string& password, const std::string& what,
                          const std::string& convert)
{
    // `-nodes` writes the key unencrypted in the PEM. The PEM is then converted to DER by `x509`
    // or `pkcs8`, and for a key `-topk8 -nocrypt` is added to get plain PKCS#8.
    const std::string pem = cqmtest::runChecked(
        {"openssl", "pkcs12", "-in", file.string(), "-legacy", "-passin", "pass:" + password, what, "-nodes"});
    std::vector<std::string> argv = {"openssl", convert, "-outform", "DER"};
    if (convert == "pkcs8") argv.insert(argv.end(), {"-topk8", "-nocrypt"});
    return cqmtest::runChecked(argv, pem);
}

// Passes the reader's key through openssl, so it takes the same PKCS#8 form as the openssl output
// it is compared with.
std::string normalisedKey(const CryptoPP::SecByteBlock& der)
{
    return cqmtest::runChecked({"openssl", "pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-outform", "DER"},
                               std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
}

TEST(PfxReaderVectors, CryptographyFilesThatOpen)
{
    const fs::path folder = kVectors / "pkcs12";
    // The container id both vector files that open are expected to give.
    const std::string id = "2534F63C8F948CE54827F670D924D5FC81FAA12C";

    const fs::path rc2 = folder / "cert-rc2-key-3des.p12";
    // With the correct password, this file gives both the certificate and the key.
    const std::vector<Container> both = readAll(pfxtest::fileBytes(rc2), "cryptography");
    ASSERT_EQ(1u, both.size());
    EXPECT_EQ(id, both[0].id);
    EXPECT_EQ(opensslOutput(rc2, "cryptography", "-nokeys", "x509"), pfxtest::str(both[0].pair.certificate));
    const std::string opensslKey = opensslOutput(rc2, "cryptography", "-nocerts", "pkcs8");
    EXPECT_EQ(opensslKey, normalisedKey(both[0].pair.privateKey));

    // Its key sits in a plain keyBag, which the reader does not use.
    const fs::path plain = folder / "cert-none-key-none.p12";
    const std::vector<Container> certOnly = readAll(pfxtest::fileBytes(plain), "cryptography");
    ASSERT_EQ(1u, certOnly.size());
    EXPECT_EQ(id, certOnly[0].id);
    EXPECT_EQ(opensslOutput(plain, "cryptography", "-nokeys", "x509"), pfxtest::str(certOnly[0].pair.certificate));
    EXPECT_TRUE(certOnly[0].pair.privateKey.empty());
}

TEST(PfxReaderVectors, CryptographyFilesThatAreRefused)
{
    const fs::path folder = kVectors / "pkcs12";
    struct Case {
        std::string file;
        std::string password;
        Stage stage;
        pfxtest::ExpectedFailure failure;
    };
    std::vector<Case> cases = {
        {"cert-rc2-key-3des.p12", "password", Stage::kParse, {Failure::kInvalidCiphertext}},
        {"cert-key-aes256cbc.p12", "cryptography", Stage::kParse, {Failure::kBerDecode}},
        {"cert-aes256cbc-no-key.p12", "cryptography", Stage::kParse, {Failure::kBerDecode}},
        {"no-cert-key-aes256cbc.p12", "cryptography", Stage::kParse, {Failure::kBerDecode}},
        // Written with no password at all, which is not the empty password.
        {"no-password.p12", "", Stage::kParse, {Failure::kInvalidCiphertext}},
    };
    // Adds a case for each file in the folder found by its suffix. "-no-pwd.p12" is tested first,
    // since such names also end in "-pwd.p12".
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("-no-pwd.p12"))
            cases.push_back({name,
                             "",
                             Stage::kVerifyMac,
                             {Failure::kLibrary, kMacFailed, CryptoQM::CryptoQMException::kMacCheckFailed}});
        else if (name.ends_with("-pwd.p12"))
            cases.push_back({name, "cryptography", Stage::kParse, {Failure::kLibrary, kUnsupportedPart}});
    }
    // Fails if the folder scan found too few files, for example when the vectors are not
    // installed.
    ASSERT_GT(cases.size(), 20u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        expectRefusedAt(pfxtest::fileBytes(folder / c.file), c.password, c.stage, c.failure);
    }
}

TEST(PfxReaderVectors, PkitsFilesHaveTripleDesCertificateParts)
{
    std::size_t files = 0;
    // Every file in this folder is expected to fail during `parse`, on the encrypted part.
    for (const auto& entry : fs::directory_iterator(kVectors / "x509/PKITS_data/pkcs12")) {
        SCOPED_TRACE(entry.path().filename().string());
        expectRefusedAt(pfxtest::fileBytes(entry.path()), "password", Stage::kParse,
                        {Failure::kLibrary, kUnsupportedPart});
        ++files;
    }
    // Makes sure the loop ran over the expected folder and did not pass because it was empty.
    EXPECT_GT(files, 400u);
}

}  // namespace
