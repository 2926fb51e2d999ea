/*
 * Builds DER elements from their parts with Crypto++'s encoders, and reads the serial number and
 * issuer out of a DER certificate. Every builder returns a complete element as bytes, so calls
 * nest directly, as in seq({oid(...), null()}). tbsElements decodes a certificate's outer and
 * tbsCertificate SEQUENCEs and re-wraps the first elements with tlv, and drain empties each
 * Crypto++ queue into Bytes.
 */
#include "support/der.h"

#include <cryptopp/asn.h>
#include <cryptopp/queue.h>

#include <sstream>

namespace sxtest::der {

namespace {

Bytes drain(CryptoPP::BufferedTransformation& source)
{
    // Get consumes the bytes, unlike Peek, so the queue is left empty.
    Bytes bytes(source.MaxRetrievable());
    source.Get(bytes.data(), bytes.size());
    return bytes;
}

// The tbsCertificate's elements from the version on, each whole.
std::vector<Bytes> tbsElements(const Bytes& certificate)
{
    CryptoPP::ByteQueue source;
    source.Put(certificate.data(), certificate.size());
    CryptoPP::BERSequenceDecoder outer(source);
    CryptoPP::BERSequenceDecoder tbs(outer);
    std::vector<Bytes> elements;
    // In a version 3 certificate, four elements reach the issuer: version, serialNumber, signature
    // and issuer.
    while (!tbs.EndReached() && elements.size() < 4) {
        CryptoPP::byte tag = 0;
        tbs.Peek(tag);
        // The peeked tag lets one decoder read any element type, including the context-tagged [0]
        // version.
        CryptoPP::BERGeneralDecoder element(tbs, tag);
        CryptoPP::ByteQueue content;
        element.TransferAllTo(content);
        element.MessageEnd();
        // Re-encoding with tlv gives each element back with its tag and a DER length.
        elements.push_back(tlv(tag, drain(content)));
    }
    return elements;
}

}  // namespace

Bytes tlv(unsigned char tag, const Bytes& content)
{
    CryptoPP::ByteQueue out;
    out.Put(tag);
    // Lengths below 128 take one byte, and longer ones use the long form; for example, 200 becomes
    // 0x81 0xC8.
    CryptoPP::DERLengthEncode(out, content.size());
    out.Put(content.data(), content.size());
    return drain(out);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }

Bytes set(std::initializer_list<Bytes> parts) { return tlv(0x31, cat(parts)); }

Bytes oid(const std::string& dotted)
{
    CryptoPP::OID identifier;
    std::istringstream arcs(dotted);
    for (std::string arc; std::getline(arcs, arc, '.');)
        identifier += static_cast<CryptoPP::word32>(std::stoul(arc));
    CryptoPP::ByteQueue out;
    identifier.DEREncode(out);
    return drain(out);
}

Bytes integer(long value)
{
    CryptoPP::ByteQueue out;
    // Crypto++ writes the minimal two's-complement form; for example, 128 becomes 02 02 00 80.
    CryptoPP::Integer(value).DEREncode(out);
    return drain(out);
}

Bytes octets(const Bytes& content) { return tlv(0x04, content); }

Bytes null() { return {0x05, 0x00}; }

Bytes algorithm(const std::string& dotted) { return seq({oid(dotted), null()}); }

Bytes issuerOf(const Bytes& certificate)
{
    const std::vector<Bytes> elements = tbsElements(certificate);  // version, serial, signature, issuer
    return elements.size() == 4 ? elements[3] : Bytes();
}

Bytes serialOf(const Bytes& certificate)
{
    const std::vector<Bytes> elements = tbsElements(certificate);
    return elements.size() >= 2 ? elements[1] : Bytes();
}

}  // namespace sxtest::der
