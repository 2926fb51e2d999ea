/*
 * Builds the test key material with the openssl command: a CA, issued and self-signed
 * certificates, and PKCS#12 files in legacy, modern and hand-assembled forms. It also provides the
 * device helpers the tests call. The certificateFile and keyFilePath lookups cache their results
 * in static maps. The first path request runs makeMaterial, which fills a cached folder by
 * requesting the listed identities and key files while materialFolder points at the folder being
 * filled. The hand-built files come from a small DER reader and writer: safeParts splits a file's
 * authenticated safe, and writeKeyFile puts parts back together under a new SHA-1 MAC.
 */
#include "device_fixture.h"

#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "testsupport/fixture_cache.h"
#include "testsupport/typed_passwords.h"

namespace device_test {

using cryptalon_test::ProcessResult;
using cryptalon_test::TempFolder;

namespace {

// Declared ahead because materialPath, defined before it, starts the material build on first use.
void makeMaterial();

// The folder of the program's key material: the one being made, then the
// one made.
std::filesystem::path& materialFolder()
{
    // Empty until a build starts; makeMaterial's callback points it at the folder being filled,
    // then makeMaterial sets it to the folder cachedFolder returns.
    static std::filesystem::path folder;
    return folder;
}

std::string materialPath(const std::string& name)
{
    // An empty folder means no build has started; while one runs the folder is already set, so the
    // nested calls made during the build do not start another.
    if (materialFolder().empty())
        makeMaterial();
    return (materialFolder() / name).string();
}

// Whether a file of the key material is there already (made by an earlier
// run of the program).
bool made(const std::string& path) { return std::filesystem::exists(path); }

// Runs openssl with optional stdin and returns its stdout; a nonzero exit becomes a runtime_error
// naming the whole command line and openssl's stderr, so any failed step aborts the material
// build.
std::string openssl(const std::vector<std::string>& args, const std::string& input = {})
{
    const ProcessResult result = cryptalon_test::runOpenssl(args, input);
    if (result.exitCode != 0) {
        std::string command = "openssl";
        for (const auto& arg : args)
            command += " " + arg;
        throw std::runtime_error(command + " failed: " + result.err);
    }
    return result.out;
}

// ---------------------------------------------------------------- DER

// One element of DER data: where it starts, where its content starts, and
// where it ends.
struct Element {
    // Offset of the tag byte.
    std::size_t start;
    // Offset just past the length octets.
    std::size_t content;
    // Offset one past the last content byte, where the next sibling element starts.
    std::size_t end;
};

// Parses the header at `at`, taking the tag as one byte and accepting a short length or a long
// form of one to four length octets. Example: bytes 30 82 01 0A at offset 0 give count 2, length
// 0x010A = 266, content 4 and end 270. Bytes 04 05 at `at` give content at+2 and end at+7.
Element readElement(const std::string& der, std::size_t at)
{
    if (at + 2 > der.size())
        throw std::runtime_error("DER element cut short");
    std::size_t position = at + 1;
    std::size_t length = static_cast<unsigned char>(der[position++]);
    if (length >= 0x80) {
        const std::size_t count = length & 0x7F;
        // A count of 0 is the indefinite form, which is refused, and more than four octets is
        // refused too, which keeps the shift within size_t.
        if (count == 0 || count > 4 || position + count > der.size())
            throw std::runtime_error("unexpected DER length");
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[position++]);
    }
    if (position + length > der.size())
        throw std::runtime_error("DER element longer than its data");
    return {at, position, position + length};
}

// The element's content without its tag and length octets.
std::string contentOf(const std::string& der, const Element& element)
{
    return der.substr(element.content, element.end - element.content);
}

// Wraps content in a one-byte tag with a definite length: one length byte below 0x80, else 0x80
// plus the number of big-endian length octets. Example: 300 bytes give 30 82 01 2C before the
// content, and empty content gives the tag then 00.
std::string encodeElement(unsigned char tag, const std::string& content)
{
    std::string encoded(1, static_cast<char>(tag));
    if (content.size() < 0x80) {
        encoded += static_cast<char>(content.size());
    } else {
        std::string length;
        // Builds the big-endian length by putting the low byte in front each round.
        for (std::size_t n = content.size(); n != 0; n >>= 8)
            length.insert(length.begin(), static_cast<char>(n & 0xFF));
        encoded += static_cast<char>(0x80 | length.size());
        encoded += length;
    }
    return encoded + content;
}

// Keeps only hex digits, so colons, spaces and newlines in openssl output or in the literals below
// are dropped before decoding.
std::string bytesFromHexText(const std::string& text)
{
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    }
    const Bytes bytes = cryptalon_test::bytesFromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// Hex text of raw bytes, the form openssl's hexpass, hexsalt and hexkey options take.
std::string hexText(const std::string& bytes)
{
    return cryptalon_test::hexOf(std::span(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()));
}

// The parts (ContentInfos) of a PKCS#12 file's authenticated safe, in order:
// for a file of openssl -legacy the encrypted certificate bag, then the key bag.
std::vector<std::string> safeParts(const std::string& pfxFile)
{
    const std::string pfx = cryptalon_test::readFile(pfxFile);
    // Descends the PFX SEQUENCE, its version, the authSafe ContentInfo, its content type, the
    // explicit [0] wrapper and the OCTET STRING, whose content is the encoded authenticated safe.
    // Each step assumes that layout and throws only on bad lengths.
    const Element outer = readElement(pfx, 0);
    const Element version = readElement(pfx, outer.content);
    const Element authSafe = readElement(pfx, version.end);
    const Element type = readElement(pfx, authSafe.content);
    const Element explicitContent = readElement(pfx, type.end);
    const std::string safe = contentOf(pfx, readElement(pfx, explicitContent.content));
    const Element sequence = readElement(safe, 0);
    std::vector<std::string> parts;
    // Each child is kept whole, tag and length included, so writeKeyFile can concatenate parts
    // from different files unchanged.
    for (std::size_t at = sequence.content; at < sequence.end;) {
        const Element part = readElement(safe, at);
        parts.push_back(safe.substr(part.start, part.end - part.start));
        at = part.end;
    }
    return parts;
}

// HMAC-SHA1 of data with the PKCS#12 MAC key of password, salt and
// iterations, computed by the openssl command.
std::string sha1Mac(const std::string& data, const std::string& password, const std::string& salt, int iterations)
{
    // Turns each char into two bytes, a zero byte then the char, plus a two-byte zero terminator.
    // For example, "ab" becomes 00 61 00 62 00 00, which hexpass hands to the KDF as is.
    std::string bmpPassword;
    for (char c : password) {
        bmpPassword += '\0';
        bmpPassword += c;
    }
    bmpPassword += std::string(2, '\0');
    // A 20-byte key, the size of an HMAC-SHA1 output, derived from the salt and iterations
    // writeKeyFile passes in.
    const std::string key = bytesFromHexText(openssl(
        {"kdf", "-keylen", "20", "-kdfopt", "digest:SHA1", "-kdfopt", "hexpass:" + hexText(bmpPassword), "-kdfopt",
         "hexsalt:" + hexText(salt), "-kdfopt", "iter:" + std::to_string(iterations), "-kdfopt", "id:3", "PKCS12KDF"}));
    // The data goes through a file in the material folder that every call overwrites.
    const std::string dataFile = materialPath("mac-input.der");
    cryptalon_test::writeFile(dataFile, data);
    const std::string mac =
        openssl({"mac", "-digest", "SHA1", "-macopt", "hexkey:" + hexText(key), "-in", dataFile, "HMAC"});
    // openssl mac prints the MAC as hex; this turns it back into raw bytes.
    return bytesFromHexText(mac);
}

// A PKCS#12 file of these safe parts (taken from files made with `password`)
// under a new SHA-1 MAC.
void writeKeyFile(const std::vector<std::string>& parts, const std::string& password, const std::string& out)
{
    // The parts must already be encrypted under `password`, since only the MAC is computed here.
    std::string joined;
    for (const auto& part : parts)
        joined += part;
    const std::string safe = encodeElement(0x30, joined);
    // A fixed salt makes the rebuilt file identical for the same parts and password.
    const std::string salt = "\x11\x22\x33\x44\x55\x66\x77\x88";
    const int iterations = 2048;
    const std::string dataType = bytesFromHexText("06092A864886F70D010701");
    const std::string sha1Algorithm = bytesFromHexText("30090605 2B0E03021A 0500");
    // The MAC covers the encoded safe, header included, which is also the OCTET STRING content
    // placed in the outer structure below.
    const std::string mac = encodeElement(0x04, sha1Mac(safe, password, salt, iterations));
    // The MAC data is a SEQUENCE of the digest info (algorithm and MAC), the salt and the encoded
    // iteration count.
    const std::string macData = encodeElement(
        0x30, encodeElement(0x30, sha1Algorithm + mac) + encodeElement(0x04, salt) + bytesFromHexText("02020800"));
    // The outer PFX holds the version bytes, a ContentInfo of dataType whose explicit [0] holds
    // the safe as an OCTET STRING, and then macData.
    const std::string pfx = encodeElement(
        0x30, bytesFromHexText("020103") +
                  encodeElement(0x30, dataType + encodeElement(0xA0, encodeElement(0x04, safe))) + macData);
    cryptalon_test::writeFile(out, pfx);
}

// Appends `second` to a copy of `first`, so makeKeyFile can join lists of safe parts inline.
std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The certificate with its signature value emptied (a BIT STRING with no bits).
void writeUnsignedCopy(const std::string& certificatePem, const std::string& out)
{
    // A certificate's DER is a SEQUENCE of the tbs, the signature algorithm and the signature
    // value. The tbs and algorithm bytes are kept as they are, so the issuer, serial and key stay
    // those of the source certificate.
    const std::string der = openssl({"x509", "-in", certificatePem, "-outform", "DER"});
    const Element certificate = readElement(der, 0);
    const Element tbs = readElement(der, certificate.content);
    const Element algorithm = readElement(der, tbs.end);
    const std::string unsignedDer =
        encodeElement(0x30, der.substr(tbs.start, algorithm.end - tbs.start) + std::string("\x03\x01\x00", 3));
    // The DER copy is written beside `out` with a .der suffix; openssl then reads it back and
    // writes `out` as PEM.
    const std::string derFile = out + ".der";
    cryptalon_test::writeFile(derFile, unsignedDer);
    openssl({"x509", "-inform", "DER", "-in", derFile, "-out", out});
}

// ---------------------------------------------------------------- identities

struct IdentityFiles {
    // Path of the private key, written unencrypted (-nodes).
    std::string key;
    // Path of the PEM certificate; only its existence is checked to treat the identity as already
    // made.
    std::string certificate;
};

// Makes a self-signed CA with basicConstraints CA:TRUE and a critical keyUsage for certificate and
// CRL signing. It is skipped when its certificate exists, without checking the key file.
IdentityFiles makeCa()
{
    const IdentityFiles files{materialPath("ca.key"), materialPath("ca.pem")};
    if (made(files.certificate))
        return files;
    openssl({"req", "-x509", "-nodes", "-newkey", "rsa:2048", "-keyout", files.key, "-out", files.certificate, "-subj",
             "/CN=Cryptalon Test CA", "-days", "3650", "-set_serial", "1", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return files;
}

// Declared ahead because makeIssued and makeIdentity fetch other identities (the CA, the user)
// through the same cache.
const IdentityFiles& identityFiles(Identity identity);

// Issues a certificate from the CA: writes a one-line extension file with a critical keyUsage,
// makes a key and a request, then has the CA sign them with SHA-256 and the given serial. Example:
// ("second", 2048, "digitalSignature", "0x2222") leaves second.key, .csr, .ext and .pem in the
// material folder.
IdentityFiles makeIssued(const std::string& name, int bits, const std::string& keyUsage, const std::string& serial)
{
    const IdentityFiles files{materialPath(name + ".key"), materialPath(name + ".pem")};
    if (made(files.certificate))
        return files;
    // Fetching the CA here creates it first if needed, so its files exist before openssl x509 -req
    // uses them.
    const IdentityFiles& ca = identityFiles(Identity::ca);
    const std::string request = materialPath(name + ".csr");
    const std::string extensions = materialPath(name + ".ext");
    cryptalon_test::writeFile(extensions, "keyUsage=critical," + keyUsage + "\n");
    openssl({"req", "-new", "-nodes", "-newkey", "rsa:" + std::to_string(bits), "-keyout", files.key, "-out", request,
             "-subj", "/O=Cryptalon Tests/CN=" + name});
    openssl({"x509", "-req", "-in", request, "-CA", ca.certificate, "-CAkey", ca.key, "-set_serial", serial, "-days",
             "3650", "-sha256", "-extfile", extensions, "-out", files.certificate});
    return files;
}

IdentityFiles makeSelfSigned()
{
    const IdentityFiles files{materialPath("self.key"), materialPath("self.pem")};
    if (made(files.certificate))
        return files;
    openssl({"req", "-x509", "-nodes", "-newkey", "rsa:2048", "-keyout", files.key, "-out", files.certificate, "-subj",
             "/CN=Self Signed", "-days", "3650", "-addext", "keyUsage=critical,digitalSignature"});
    return files;
}

IdentityFiles makeIdentity(Identity identity)
{
    switch (identity) {
        case Identity::ca:
            return makeCa();
        case Identity::user:
            // The serial constant is bare hex digits; the 0x prefix makes openssl read it as hex
            // rather than decimal.
            return makeIssued("user", 2048, "digitalSignature,nonRepudiation", std::string("0x") + kUserSerial);
        case Identity::secondUser:
            return makeIssued("second", 2048, "digitalSignature", "0x2222");
        case Identity::user1024:
            return makeIssued("user1024", 1024, "digitalSignature", "0x1024");
        case Identity::shortKey:
            return makeIssued("short", 512, "digitalSignature", "0x0512");
        case Identity::selfSigned:
            return makeSelfSigned();
        case Identity::encipherOnly:
            return makeIssued("encipher", 2048, "keyEncipherment", "0x3333");
        case Identity::noSignature: {
            const IdentityFiles& user = identityFiles(Identity::user);
            // Shares the user's key file; only the certificate is a new, unsigned copy.
            const IdentityFiles files{user.key, materialPath("unsigned.pem")};
            if (!made(files.certificate))
                writeUnsignedCopy(user.certificate, files.certificate);
            return files;
        }
    }
    // Reached only for a value outside the enum's named members.
    throw std::logic_error("unknown identity");
}

const IdentityFiles& identityFiles(Identity identity)
{
    // std::map keeps references to its elements valid across later insertions, so callers may hold
    // the returned reference while other identities are added.
    static std::map<Identity, IdentityFiles> made;
    auto found = made.find(identity);
    if (found == made.end())
        found = made.emplace(identity, makeIdentity(identity)).first;
    return found->second;
}

// ---------------------------------------------------------------- key files

enum class Content { keyAndCertificate, certificateOnly, keyOnly };

// Exports an identity into name.p12 with the password fed through stdin. `content` picks -in,
// -inkey and -nokeys or -nocerts, `legacy` adds -legacy, and `options` go last so they can set the
// encryption and MAC. An existing file is reused, whatever arguments made it.
std::string makePkcs12(const std::string& name, Identity identity, bool legacy,
                       Content content = Content::keyAndCertificate, const std::string& password = kPassword,
                       const std::vector<std::string>& options = {})
{
    const IdentityFiles& files = identityFiles(identity);
    const std::string out = materialPath(name + ".p12");
    if (made(out))
        return out;
    std::vector<std::string> args{"pkcs12", "-export", "-out", out, "-passout", "stdin"};
    if (content != Content::keyOnly)
        args.insert(args.end(), {"-in", files.certificate});
    if (content != Content::certificateOnly)
        args.insert(args.end(), {"-inkey", files.key});
    if (content == Content::certificateOnly)
        args.push_back("-nokeys");
    if (content == Content::keyOnly)
        args.push_back("-nocerts");
    if (legacy)
        args.push_back("-legacy");
    args.insert(args.end(), options.begin(), options.end());
    // openssl reads the export password as one line from stdin, hence the newline.
    openssl(args, password + "\n");
    return out;
}

// A key file of the user's with a password that is not ASCII.
std::string makeTypedPasswordFile(const std::string& name, std::string_view password, bool legacy,
                                  const std::vector<std::string>& options = {})
{
    // The password bytes are passed on as given, UTF-8 or windows-1250 alike.
    return makePkcs12(name, Identity::user, legacy, Content::keyAndCertificate, std::string(password), options);
}

// The SHA-1 of the identity's certificate, the local key identifier openssl gives its container.
std::string certificateSha1(Identity identity)
{
    // The text after '=' is hex with colons and a trailing newline, which bytesFromHexText strips
    // to leave raw bytes; with no '=' the whole line is decoded.
    const std::string line = openssl({"x509", "-in", certificateFile(identity), "-noout", "-fingerprint", "-sha1"});
    return bytesFromHexText(line.substr(line.find('=') + 1));
}

std::string secondUsersFile()
{
    // Made once per process and shared by the hand-built key files that reuse the second user's
    // parts.
    static const std::string path = makePkcs12("second", Identity::secondUser, true);
    return path;
}

std::string makeKeyFile(KeyFile file)
{
    switch (file) {
        case KeyFile::legacy:
            return makePkcs12("legacy", Identity::user, true);
        case KeyFile::modern:
            return makePkcs12("modern", Identity::user, false);
        case KeyFile::legacy1024:
            return makePkcs12("legacy1024", Identity::user1024, true);
        case KeyFile::legacyShortKey:
            return makePkcs12("short", Identity::shortKey, true);
        case KeyFile::legacySelfSigned:
            return makePkcs12("self-legacy", Identity::selfSigned, true);
        case KeyFile::modernSelfSigned:
            return makePkcs12("self-modern", Identity::selfSigned, false);
        case KeyFile::legacyNoSignUse:
            return makePkcs12("encipher", Identity::encipherOnly, true);
        case KeyFile::legacyNoSignature:
            return makePkcs12("unsigned", Identity::noSignature, true);
        case KeyFile::legacyNoKey:
            return makePkcs12("no-key", Identity::user, true, Content::certificateOnly);
        case KeyFile::legacyKeyOnly:
            return makePkcs12("key-only", Identity::user, true, Content::keyOnly);
        case KeyFile::twoContainers: {
            // All parts of the user's legacy file, then all parts of the second user's, under one
            // MAC with kPassword, the password of both source files.
            const std::string out = materialPath("two.p12");
            if (!made(out))
                writeKeyFile(safeParts(keyFilePath(KeyFile::legacy)) + safeParts(secondUsersFile()), kPassword, out);
            return out;
        }
        case KeyFile::keyWithoutCertificateFirst: {
            const std::string out = materialPath("key-first.p12");
            if (!made(out))
                writeKeyFile(std::vector{safeParts(secondUsersFile()).at(1)} + safeParts(keyFilePath(KeyFile::legacy)),
                             kPassword, out);
            return out;
        }
        case KeyFile::mismatchedKey: {
            // The second user's key bag, relabelled with the user's local key
            // identifier, joins the user's certificate in one container.
            const std::string out = materialPath("mismatched.p12");
            if (made(out))
                return out;
            std::string keyPart = safeParts(secondUsersFile()).at(1);
            const std::string secondId = certificateSha1(Identity::secondUser);
            // The identifier is found by searching the raw bag bytes for the second user's
            // certificate SHA-1.
            const std::size_t at = keyPart.find(secondId);
            if (at == std::string::npos)
                throw std::runtime_error("the key bag carries no local key identifier");
            // Both identifiers are SHA-1 values of equal length, so every enclosing DER length
            // stays correct; writeKeyFile then computes a new MAC over the changed bytes.
            keyPart.replace(at, secondId.size(), certificateSha1(Identity::user));
            // Part 0 of the user's legacy file is its certificate bag.
            writeKeyFile({safeParts(keyFilePath(KeyFile::legacy)).at(0), keyPart}, kPassword, out);
            return out;
        }
        case KeyFile::czechLegacy:
            return makeTypedPasswordFile("czech-legacy", testsupport::kCzech.utf8, true);
        case KeyFile::czechTripleDes:
            return makeTypedPasswordFile("czech-3des", testsupport::kCzech.utf8, false,
                                         {"-certpbe", "PBE-SHA1-3DES", "-keypbe", "PBE-SHA1-3DES", "-macalg", "sha1"});
        case KeyFile::czechModern:
            return makeTypedPasswordFile("czech-modern", testsupport::kCzech.utf8, false);
        case KeyFile::hesloLegacy:
            return makeTypedPasswordFile("heslo-legacy", testsupport::kHeslo.utf8, true);
        case KeyFile::czechByteWise:
            // Not valid UTF-8, so openssl takes each byte as one character.
            return makeTypedPasswordFile("czech-bytewise", testsupport::kCzech.cp1250, true);
    }
    throw std::logic_error("unknown key file");
}

// Makes all the key material once per build of the test program, in a
// cached folder its runs share; they only read it.
void makeMaterial()
{
    // The callback fills `into` and reports success by returning true; an empty folder returned
    // means the material could not be had.
    const std::filesystem::path folder =
        testsupport::cachedFolder("device-material", [](const std::filesystem::path& into) {
            // Must come before the loops: otherwise every materialPath call inside them would see
            // an empty folder and start makeMaterial again.
            materialFolder() = into;
            // Requesting each identity and key file through the caches writes its files into
            // `into`.
            for (Identity identity : {Identity::ca, Identity::user, Identity::secondUser, Identity::user1024,
                                      Identity::shortKey, Identity::selfSigned, Identity::encipherOnly,
                                      Identity::noSignature})
                identityFiles(identity);
            for (KeyFile file :
                 {KeyFile::legacy, KeyFile::modern, KeyFile::legacy1024, KeyFile::legacyShortKey,
                  KeyFile::legacySelfSigned, KeyFile::modernSelfSigned, KeyFile::legacyNoSignUse,
                  KeyFile::legacyNoSignature, KeyFile::legacyNoKey, KeyFile::legacyKeyOnly, KeyFile::twoContainers,
                  KeyFile::keyWithoutCertificateFirst, KeyFile::mismatchedKey, KeyFile::czechLegacy,
                  KeyFile::czechTripleDes, KeyFile::czechModern, KeyFile::hesloLegacy, KeyFile::czechByteWise})
                keyFilePath(file);
            return true;
        });
    if (folder.empty())
        throw std::runtime_error("the device tests' key material could not be made");
    // From here on, materialPath resolves against the folder cachedFolder returned.
    materialFolder() = folder;
}

}  // namespace

// A reference into the identities cache, valid for the rest of the process.
const std::string& certificateFile(Identity identity) { return identityFiles(identity).certificate; }

const std::string& keyFilePath(KeyFile file)
{
    // Caches like identityFiles; makeKeyFile itself also skips files already on disk.
    static std::map<KeyFile, std::string> made;
    auto found = made.find(file);
    if (found == made.end())
        found = made.emplace(file, makeKeyFile(file)).first;
    return found->second;
}

Bytes certificateDerOf(Identity identity)
{
    // Reads the identity's PEM certificate file and asks openssl for its DER form.
    const std::string der = openssl({"x509", "-in", certificateFile(identity), "-outform", "DER"});
    return Bytes(der.begin(), der.end());
}

std::string garbageFile(const TempFolder& folder, std::size_t size)
{
    // Seeded with the size, so a given size gives the same bytes in every run; each byte keeps the
    // low eight bits of one 32-bit draw.
    std::mt19937 random(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    // The size in the name keeps files of different sizes apart within one folder.
    const std::string path = folder.file("garbage-" + std::to_string(size) + ".p12");
    cryptalon_test::writeFile(path, bytes);
    return path;
}

bool opensslVerifies(Identity identity, const std::string& digest, const Bytes& data, const Bytes& signature)
{
    // A new temporary folder holds the public key, data and signature for this one call.
    const TempFolder folder;
    const std::string publicKey = folder.file("public.pem");
    cryptalon_test::writeFile(publicKey, openssl({"x509", "-in", certificateFile(identity), "-pubkey", "-noout"}));
    cryptalon_test::writeFile(folder.path() / "data", std::string(data.begin(), data.end()));
    cryptalon_test::writeFile(folder.path() / "signature", std::string(signature.begin(), signature.end()));
    // runOpenssl is called directly, not through openssl(), so a rejected signature yields false
    // instead of throwing.
    const ProcessResult result = cryptalon_test::runOpenssl(
        {"dgst", "-" + digest, "-verify", publicKey, "-signature", folder.file("signature"), folder.file("data")});
    // Both a zero exit and openssl's "Verified OK" line are required.
    return result.exitCode == 0 && result.out.find("Verified OK") != std::string::npos;
}

void Device::setPath(const std::string& path) const
{
    // ASSERT_EQ in a void member returns from this function on failure and records a fatal failure
    // in the running test.
    ASSERT_EQ(config->put_Param(ECdp_FILENAME, cryptalon_test::textBstr(path).get()), S_OK);
}

Device makeDevice(const std::string& path)
{
    Device device;
    // Preset to E_FAIL, so the expectation holds only if createObject stores S_OK.
    HRESULT hr = E_FAIL;
    device.device = cryptalon_test::createObject<_ICDevice>(u"Cryptalon.clsPKCS12Device", &hr);
    EXPECT_EQ(hr, S_OK);
    // EXPECT only records a failure; the throw keeps the interfaces from being queried on a null
    // pointer.
    if (!device.device)
        throw std::runtime_error("Cryptalon.clsPKCS12Device cannot be created");
    // pkcs7 and config are further interfaces of the same object; a failed query is recorded
    // without stopping.
    EXPECT_EQ(device.device.queryInterface(device.pkcs7), S_OK);
    EXPECT_EQ(device.device.queryInterface(device.config), S_OK);
    // An empty path leaves ECdp_FILENAME unset, for tests of a device with no file.
    if (!path.empty())
        device.setPath(path);
    return device;
}

const char* nameOf(FileReader reader)
{
    switch (reader) {
        case FileReader::certificateCount:
            return "get_CertificateCount";
        case FileReader::certificate:
            return "get_Certificate";
        case FileReader::signData:
            return "SignData";
        case FileReader::verifyCertificate:
            return "VerifyCertificate";
        case FileReader::getCert:
            return "GetCert";
        case FileReader::getCertChain:
            return "GetCertChain";
    }
    // Reached only for a value outside the enum's named members.
    return "?";
}

// certificateCount and certificate return their HRESULT directly. The other four report through
// the status out-parameter, which is returned unless the call itself failed. Outputs are held in
// ComPtr, SafeArrayPtr or BStr locals and released when each case's scope ends.
HRESULT outcomeOf(FileReader reader, const Device& device, BSTR password)
{
    // If a slot succeeds without writing status, this preset value is what the caller gets.
    LONG status = 0x7EEEEEEE;
    HRESULT hr = E_FAIL;
    switch (reader) {
        case FileReader::certificateCount: {
            LONG count = -1;
            return device.device->get_CertificateCount(password, &count);
        }
        case FileReader::certificate: {
            winplat::ComPtr<_ICCertificate> certificate;
            return device.device->get_Certificate(password, 0, certificate.put());
        }
        case FileReader::signData: {
            const winplat::SafeArrayPtr data = cryptalon_test::byteArray("data to sign");
            // SignData takes the array by pointer to pointer, hence this local.
            SAFEARRAY* input = data.get();
            winplat::SafeArrayPtr signature;
            // The algorithm identifier is a text BSTR that lives only until this call returns.
            hr = device.device->SignData(password, &input, cryptalon_test::textBstr("1.2.840.113549.1.1.11").get(),
                                         signature.put(), &status);
            break;
        }
        case FileReader::verifyCertificate: {
            winplat::ComPtr<_ICCertificate> certificate;
            winplat::BStr serial;
            hr = device.device->VerifyCertificate(password, 0, certificate.put(), serial.put(), &status);
            break;
        }
        case FileReader::getCert: {
            winplat::SafeArrayPtr certificate;
            hr = device.pkcs7->GetCert(password, certificate.put(), &status);
            break;
        }
        case FileReader::getCertChain: {
            winplat::SafeArrayPtr certificate;
            hr = device.pkcs7->GetCertChain(password, certificate.put(), &status);
            break;
        }
    }
    // A failed HRESULT comes first; otherwise the LONG status is returned as the HRESULT value.
    return FAILED(hr) ? hr : status;
}

}  // namespace device_test
