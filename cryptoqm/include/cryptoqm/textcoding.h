// Text and name encoding helpers: X.501 names and ASN.1 strings to UTF-8
// text (certificate subjects and issuers, PKCS#12 friendly names), UTF-8 back
// to a DER BMPString, and the library's Base64 text form.
#pragma once

#include <string>

#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

namespace CryptoQM {

// The short name of a name attribute type given as dotted text ("C", "L",
// "OU", "O", "ST", "STREET", "CN", "E", "SERIALNUMBER"); empty for others.
void attributeTypeName(const std::string& oidText, std::string& name);

// UTF-8 of one UTF-16 code unit into out (1 to 3 bytes, count in length).
// False for a surrogate (0xD800-0xDFFF), 0xFFFE and 0xFFFF.
bool codeUnitToUtf8(unsigned codeUnit, char out[4], unsigned& length);

// Every byte of the source as big-endian UCS-2 (a BMPString's content) to
// UTF-8; consumes the source. A unit codeUnitToUtf8 refuses throws
// CryptoPP::InvalidDataFormat. An odd last byte prints a warning and is taken
// as the high byte of a last unit whose low byte is 0.
std::string unicodeStrToUTF8(CryptoPP::BufferedTransformation& source);

// Each byte as the character with the same code (ISO 8859-1) to UTF-8.
std::string latin1ToUTF8(const std::string& latin1);

// Reads one X.501 Name from the source (consumed) and sets text to its text
// form, "CN=...,O=...,C=..." (reversed when the name starts with C). Reading
// stops quietly at the first malformed RDN; only a source that does not start
// with a SEQUENCE throws (CryptoPP::BERDecodeErr).
void nameToText(CryptoPP::BufferedTransformation& nameDer, std::string& text);

// Writes the UTF-8 text as a DER BMPString (tag 0x1E, UTF-16 units high byte
// first; a character outside the Basic Multilingual Plane becomes a surrogate
// pair) and returns the number of bytes written (tag, length and content).
// Throws CryptoQMException when the text is not valid UTF-8.
unsigned encodeBmpString(CryptoPP::BufferedTransformation& out, const std::string& utf8);

// Base64 of the bytes: lines of 72 characters each ended by a line feed, or
// one line without any line feed when singleLine is set.
void base64Text(const CryptoPP::SecByteBlock& data, std::string& text, bool singleLine);

}  // namespace CryptoQM
