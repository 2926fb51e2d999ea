// Dotted OIDs of the algorithms the kit offers, for callers that name them.
#pragma once

namespace certkit::oid {

// Digests.
inline constexpr const char* kMd5 = "1.2.840.113549.2.5";
inline constexpr const char* kSha1 = "1.3.14.3.2.26";
inline constexpr const char* kSha224 = "2.16.840.1.101.3.4.2.4";
inline constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr const char* kSha384 = "2.16.840.1.101.3.4.2.2";
inline constexpr const char* kSha512 = "2.16.840.1.101.3.4.2.3";

// RSA PKCS#1 v1.5 signatures.
inline constexpr const char* kMd5WithRsa = "1.2.840.113549.1.1.4";
inline constexpr const char* kSha1WithRsa = "1.2.840.113549.1.1.5";
inline constexpr const char* kSha224WithRsa = "1.2.840.113549.1.1.14";
inline constexpr const char* kSha256WithRsa = "1.2.840.113549.1.1.11";
inline constexpr const char* kSha384WithRsa = "1.2.840.113549.1.1.12";
inline constexpr const char* kSha512WithRsa = "1.2.840.113549.1.1.13";

// Single DES in CBC mode (the session-key cipher).
inline constexpr const char* kDesCbc = "1.3.14.3.2.7";

// The certificate extension that carries the client identifier.
inline constexpr const char* kClientIdentifierExtension = "1.3.154.61829407.1.4.0";

}  // namespace certkit::oid
