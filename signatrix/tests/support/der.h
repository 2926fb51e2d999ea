// A small DER writer for tests that need PKCS#7 structures byte by byte:
// elements are built from their parts and compared or fed to decoders.
//
//   using namespace sxtest::der;
//   const Bytes info = seq({oid("1.2.840.113549.1.7.1"), tlv(0xA0, octets(bytesOf("abc")))});
#pragma once

#include <initializer_list>
#include <string>

#include "support/tools.h"

namespace sxtest::der {

// Object identifiers the tests name: PKCS#7 content types and PKCS#9
// attribute types.
inline constexpr char kData[] = "1.2.840.113549.1.7.1";
inline constexpr char kSignedData[] = "1.2.840.113549.1.7.2";
inline constexpr char kContentType[] = "1.2.840.113549.1.9.3";
inline constexpr char kMessageDigest[] = "1.2.840.113549.1.9.4";

// One element: tag, DER length, content.
Bytes tlv(unsigned char tag, const Bytes& content);
// The parts one after another.
Bytes cat(std::initializer_list<Bytes> parts);
Bytes seq(std::initializer_list<Bytes> parts);
Bytes set(std::initializer_list<Bytes> parts);
Bytes oid(const std::string& dotted);
Bytes integer(long value);
Bytes octets(const Bytes& content);
Bytes null();
// SEQUENCE { OBJECT IDENTIFIER, NULL }.
Bytes algorithm(const std::string& dotted);

// Parts of a DER certificate (version 3): the issuer Name element and the
// serialNumber INTEGER element, each with its tag and length.
Bytes issuerOf(const Bytes& certificate);
Bytes serialOf(const Bytes& certificate);

}  // namespace sxtest::der
