/*
 * Reads a PKCS#12 PFX with a password and its spelling. parse() checks for version 3 and requires
 * the authSafe to be a data ContentInfo. It keeps that content's octet-string bytes in
 * authSafeData_ and hands them, with the password, to authenticatedSafe_ to decode. It then reads
 * the MacData into the algorithm, digest, salt and iteration fields. verifyMac() runs after
 * parse(): it recomputes HMAC-SHA1 over authSafeData_ and compares the result with the stored
 * digest. containerIds() and getCertKeyPair() walk the decoded bags by local key id.
 */
#include "cryptoqm/pfxreader.h"

#include <cryptopp/asn.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

#include <algorithm>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"

using CryptoPP::BERSequenceDecoder;
using CryptoPP::BufferedTransformation;
using CryptoPP::byte;
using CryptoPP::Integer;
using CryptoPP::SecByteBlock;

namespace CryptoQM {

namespace {

// The INTEGER tag byte, used to tell whether the optional iterations field is present.
constexpr byte kTagInteger = 0x02;
constexpr long kPfxVersion = 3;
// Twenty bytes, the SHA-1 output size, matching the HMAC-SHA1 used in computeMac.
constexpr std::size_t kMacKeyLength = 20;

}  // namespace

PfxReader::PfxReader(const SecByteBlock& password, PasswordSpelling spelling) : password_(password), spelling_(spelling)
{
}

void PfxReader::parse(BufferedTransformation& source)
{
    BERSequenceDecoder pfx(source);
    Integer version;
    version.BERDecode(pfx);
    if (version != Integer(kPfxVersion)) throw CryptoPP::InvalidDataFormat("Expecting PKCS#12 message version 3.");

    const ContentInfo authSafe(pfx);
    if (authSafe.getKind() != ContentInfo::kData)
        throw CryptoPP::InvalidDataFormat("currently no other content apart from DATA supported!!");
    CryptoPP::ByteQueue content = authSafe.getContent();
    // A data ContentInfo wraps an OCTET STRING. The unwrapped bytes are kept because the MAC is
    // computed over exactly these bytes.
    CryptoPP::BERDecodeOctetString(content, authSafeData_);

    // The password is handed over before decode, so it is already in place when the contents are
    // decoded.
    authenticatedSafe_.setPassword(password_, spelling_);
    CryptoPP::StringStore authSafeDer(authSafeData_.data(), authSafeData_.size());
    authenticatedSafe_.decode(authSafeDer);

    // MacData follows the authSafe in the PFX sequence, so it can only be read after the authSafe
    // is consumed. MessageEnd then throws on any trailing data.
    parseMacData(pfx);
    pfx.MessageEnd();
}

void PfxReader::parseMacData(BufferedTransformation& pfx)
{
    BERSequenceDecoder macData(pfx);
    {
        BERSequenceDecoder digestInfo(macData);
        {
            BERSequenceDecoder algorithm(digestInfo);
            CryptoPP::OID digestOid;
            digestOid.BERDecode(algorithm);
            macAlgorithm_ = oidToText(digestOid);
            CryptoPP::BitBucket parameters;
            // Any algorithm parameters are read and dropped into a BitBucket.
            moveWrappedContent(algorithm, parameters);
            algorithm.MessageEnd();
        }
        // The digest OID is compared as dotted text, after the algorithm sequence has been fully
        // consumed.
        if (macAlgorithm_ != kOidSha1)
            throw CryptoQMException(CryptoQMException::kGenericCode,
                                    "Unsupported digest algorithm - only SHA is supported for the moment.");
        CryptoPP::BERDecodeOctetString(digestInfo, macDigest_);
        digestInfo.MessageEnd();
    }
    CryptoPP::BERDecodeOctetString(macData, macSalt_);

    byte next = 0;
    // Iterations may be omitted. It is decoded only when the next byte is an INTEGER tag, so a
    // MacData that ends after the salt gets 1.
    if (!macData.EndReached() && macData.Peek(next) == 1 && next == kTagInteger)
        iterations_.BERDecode(macData);
    else
        iterations_ = Integer::One();
    macData.MessageEnd();
}

SecByteBlock PfxReader::computeMac() const
{
    // The password is turned into its two-byte-per-character form with the chosen spelling before
    // key derivation.
    const SecByteBlock bmpPassword = toBmpPassword(password_, spelling_);
    const SecByteBlock key =
        pkcs12DeriveKey(Pkcs12KeyPurpose::kMacKey, bmpPassword, macSalt_, iterations_, kMacKeyLength);
    CryptoPP::HMAC<CryptoPP::SHA1> hmac(key.data(), key.size());
    SecByteBlock mac(hmac.DigestSize());
    hmac.CalculateDigest(mac.data(), authSafeData_.data(), authSafeData_.size());
    return mac;
}

void PfxReader::verifyMac() const
{
    const SecByteBlock mac = computeMac();
    // Lengths are compared first, so VerifyBufsEqual only ever compares buffers of equal size.
    if (mac.size() != macDigest_.size() || !CryptoPP::VerifyBufsEqual(mac.data(), macDigest_.data(), mac.size()))
        throw CryptoQMException(CryptoQMException::kMacCheckFailed,
                                "Message authentication on the PFX failed. Verify the PKCS#12 password.");
}

std::vector<std::string> PfxReader::containerIds() const
{
    std::vector<std::string> ids;
    for (const auto& contents : authenticatedSafe_.getContents()) {
        for (const auto& bag : contents->getBags()) {
            for (const std::string& id : bag->getLocalKeyIds()) {
                // Ids keep their first-seen order, and repeats across bags and containers are
                // dropped.
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
        }
    }
    return ids;
}

// Every bag is scanned. If several bags of the same kind carry the id, the last one wins, and with
// no match both fields stay empty.
void PfxReader::getCertKeyPair(const std::string& id, CertKeyPair& pair) const
{
    // A pair filled for another container must not leak into this one.
    pair.certificate.New(0);
    pair.privateKey.New(0);
    for (const auto& contents : authenticatedSafe_.getContents()) {
        for (const auto& bag : contents->getBags()) {
            if (!bag->hasLocalKeyId(id)) continue;
            // Bags with the id that are neither a shrouded key nor a certificate are ignored.
            if (const auto* keyBag = dynamic_cast<const PKCS8ShroudedKeyBag*>(bag.get()))
                pair.privateKey = keyBag->decrypt(password_, spelling_);
            else if (const auto* certBag = dynamic_cast<const CertBag*>(bag.get()))
                toSecByteBlock(certBag->getCertificate(), pair.certificate);
        }
    }
}

}  // namespace CryptoQM
