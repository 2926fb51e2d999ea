// Small helpers shared by the library's decoders and devices: moving bytes
// between Crypto++ containers and strings, object identifiers as dotted text,
// big integers as decimal text, hexadecimal text, RSA private key form
// conversion, BER end-of-contents copying, the UTCTime value, whole-file
// reading by UTF-8 path and narrow-to-UTF-16 conversion.
//
// The library has no logger: the file and text routines that report a problem
// without throwing print one diagnostic line (no line end) to standard output
// and return a failure value.
#pragma once

#include <sys/stat.h>

#include <string>

#include <cryptopp/asn.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

namespace CryptoQM {

// Code pages understood by multiByteToWide (Windows numbering). 0 is the
// ANSI code page of the machine, which is windows-1250 for this library.
inline constexpr int kCodePageAnsi = 0;
inline constexpr int kCodePageUtf8 = 65001;

// A new queue holding a copy of the block's bytes.
CryptoPP::ByteQueue toByteQueue(const CryptoPP::SecByteBlock& block);

// A copy of every byte the source holds; the source keeps its bytes.
CryptoPP::SecByteBlock toSecByteBlock(const CryptoPP::BufferedTransformation& source);
// As above into an existing block, resized to the source's byte count.
void toSecByteBlock(const CryptoPP::BufferedTransformation& source, CryptoPP::SecByteBlock& target);

// The same bytes as a string (embedded zero bytes kept).
std::string blockToString(const CryptoPP::SecByteBlock& block);

// Dotted decimal text of an object identifier ("" for no arcs).
std::string oidToText(const CryptoPP::OID& oid);
// Parses dotted decimal text piece by piece with atol; nothing is validated,
// so "" gives the one-arc identifier 0 and "1..2" gives 1.0.2.
CryptoPP::OID textToOid(const std::string& text);
CryptoPP::OID textToOid(const char* text);

// DER of an object identifier. Throws CryptoQMException "Invalid object
// identifier <text>." for one with fewer than two arcs or first arcs that do
// not fit the single leading octet (first arc above 2, or 40*first+second
// of 128 or more).
void derEncodeOid(const CryptoPP::OID& oid, CryptoPP::BufferedTransformation& out);

// Signed decimal digits of a big integer ("-" before a negative value).
std::string integerToDecimal(const CryptoPP::Integer& value);
// integerToDecimal, then atoi (values outside the int range are clamped).
int integerToInt(const CryptoPP::Integer& value);

// Appends two upper-case hexadecimal digits per byte to out (not cleared);
// with colons, ":" stands between bytes.
void appendHex(const CryptoPP::SecByteBlock& bytes, std::string& out, bool colons = false);

// Replaces every occurrence of from by to, left to right, never searching the
// inserted text again. An empty from leaves the text unchanged.
void replaceAll(std::string& text, const std::string& from, const std::string& to);

// Drops every ":" and reads the rest two characters at a time as hexadecimal
// bytes into out (resized to their count); a trailing single character is one
// hexadecimal digit; a character that is not hexadecimal counts as 0.
void hexToBlock(const std::string& hex, CryptoPP::SecByteBlock& out);

// Writes the RSA private key found in keyIn (PKCS#1 RSAPrivateKey or PKCS#8
// PrivateKeyInfo) to keyOut: format "PKCS1" writes the RSAPrivateKey DER,
// "X509" a PrivateKeyInfo with algorithmOid and NULL parameters. keyIn keeps
// its bytes. Throws CryptoQMException "Unknown format of RSA key." /
// "Unsupported format." and Crypto++'s BERDecodeErr for malformed input.
void convertRsaPrivateKey(const CryptoPP::BufferedTransformation& keyIn, CryptoPP::BufferedTransformation& keyOut,
                          const std::string& algorithmOid, const char* format);

// Moves bytes from in to out up to the first two consecutive zero bytes
// (BER end-of-contents octets), which stay in in; everything when there are
// none.
void copyUntilEndOfContents(CryptoPP::BufferedTransformation& in, CryptoPP::BufferedTransformation& out);

// The whole file named by a UTF-8 path into out; true on success. Only a
// regular file is read (a directory, FIFO or device gives false).
bool readFile(const std::string& path, CryptoPP::SecByteBlock& out);

// The C library's file status of a file named by a UTF-8 path: 0 on success,
// 1 for a NULL path, else the errno value.
int statFile(const char* path, struct stat& info);

// A newly allocated zero-terminated UTF-16 copy of text in the given code
// page (kCodePageUtf8, kCodePageAnsi or a Windows code-page number), freed
// by the caller with free(). NULL in gives NULL; failures print a diagnostic
// and give NULL.
char16_t* multiByteToWide(int codePage, const char* text);
// multiByteToWide with the UTF-8 code page.
char16_t* utf8ToWide(const char* text);

// An ASN.1 UTCTime kept as its text, exactly as encoded (YYMMDDhhmmssZ).
class UTCTime {
public:
    UTCTime() = default;
    UTCTime(const UTCTime&) = default;
    UTCTime& operator=(const UTCTime&) = default;
    virtual ~UTCTime() = default;

    // Reads one UTCTime element (tag 0x17) from the source. Throws
    // BERDecodeErr for another tag and CryptoQMException for a character
    // other than a digit or Z, or a last character other than Z.
    void decode(CryptoPP::BufferedTransformation& source);

    std::string getText() const { return text_; }

private:
    std::string text_;
};

}  // namespace CryptoQM
