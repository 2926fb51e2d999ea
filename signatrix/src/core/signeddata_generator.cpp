/*
 * Builds the DER of a PKCS#7 SignedData ContentInfo from a message, a signature and the device's
 * certificate chain and certificate. The setters only store OID text and a copy of a signature.
 * generate is const and only reads them, so one generator can serve many calls. The anonymous
 * helpers write their elements straight into the enclosing DER encoder. The SignerInfo goes
 * through SignerInfos, whose encoding also refuses to go on without a signature.
 */
#include "signeddata_generator.h"

#include <cryptopp/asn.h>
#include <cryptopp/integer.h>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/helpers.h"
#include "signerinfo.h"

namespace CryptoQM {

namespace {

// SEQUENCE { OID, NULL }.
void encodeAlgorithmIdentifier(CryptoPP::BufferedTransformation& out, const std::string& oid)
{
    CryptoPP::DERSequenceEncoder algorithm(out);
    derEncodeOid(textToOid(oid), algorithm);
    CryptoPP::DEREncodeNull(algorithm);
    // MessageEnd writes the tag, length and buffered content into out; without it the identifier
    // never reaches the digestAlgorithms SET.
    algorithm.MessageEnd();
}

// The data ContentInfo around the message: SEQUENCE { data OID,
// [0] { OCTET STRING message } }; an empty message is still an (empty)
// OCTET STRING.
void encodeDataContentInfo(CryptoPP::BufferedTransformation& out, const CryptoPP::SecByteBlock& message)
{
    CryptoPP::ByteQueue octets;
    CryptoPP::DEREncodeOctetString(octets, message.data(), message.size());
    // ContentInfo puts the OCTET STRING DER under [0] beside the data OID; an empty message gives
    // the content 04 00.
    ContentInfo(ContentInfo::kData, octets).encode().TransferAllTo(out);
}

// [0] IMPLICIT certificates whose content is the chain's bytes unchanged.
void encodeCertificates(CryptoPP::BufferedTransformation& out, const CryptoPP::SecByteBlock& chain)
{
    // Whatever getCertChain returned is written here without checks; an empty chain still writes
    // A0 00.
    CryptoPP::DERGeneralEncoder certificates(out, 0xA0);  // [0] IMPLICIT, constructed
    certificates.Put(chain.data(), chain.size());
    certificates.MessageEnd();
}

}  // namespace

void SignedDataGenerator::setSignatureAlgorithm(const char* oidText)
{
    signatureAlgorithm_ = oidText ? oidText : "";
}

void SignedDataGenerator::setDigestAlgorithm(const char* oidText)
{
    digestAlgorithm_ = oidText ? oidText : "";
}

void SignedDataGenerator::setSignature(const CryptoPP::SecByteBlock& signature)
{
    signature_.Assign(signature.data(), signature.size());
}

CryptoPP::ByteQueue SignedDataGenerator::generate(CryptoDeviceBase* device,
                                                  const CryptoPP::BufferedTransformation& data) const
{
    if (device == nullptr)
        throw CryptoPP::InvalidArgument("SignedDataGenerator: no device");

    const CryptoPP::SecByteBlock message = toSecByteBlock(data);
    // A device that returns an empty signature is not caught here but when SignerInfos::encode
    // runs below.
    const CryptoPP::SecByteBlock signature =
        signature_.empty() ? device->signData(message, signatureAlgorithm_.c_str()) : signature_;
    const CryptoPP::SecByteBlock chain = device->getCertChain();

    IssuerAndSerialNumber signer;
    signer.setFromCertificate(device->getCert());
    SignerInfo signerInfo;
    signerInfo.setIssuerAndSerialNumber(signer);
    signerInfo.setDigestAlgorithm(digestAlgorithm_.c_str());
    signerInfo.setDigestEncryptionAlgorithm(digestEncryptionAlgorithm_.c_str());
    signerInfo.setEncryptedDigest(signature.data(), signature.size());
    SignerInfos signerInfos;
    signerInfos.add(signerInfo);

    CryptoPP::ByteQueue signedData;
    CryptoPP::DERSequenceEncoder sequence(signedData);
    CryptoPP::Integer::One().DEREncode(sequence);
    // One AlgorithmIdentifier, the same digest OID the SignerInfo carries.
    CryptoPP::DERSetEncoder digestAlgorithms(sequence);
    encodeAlgorithmIdentifier(digestAlgorithms, digestAlgorithm_);
    digestAlgorithms.MessageEnd();
    encodeDataContentInfo(sequence, message);
    encodeCertificates(sequence, chain);
    signerInfos.encode().TransferAllTo(sequence);
    sequence.MessageEnd();

    return ContentInfo(ContentInfo::kSignedData, signedData).encode();
}

}  // namespace CryptoQM
