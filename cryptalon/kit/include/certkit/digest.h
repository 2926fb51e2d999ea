// MessageDigest: a message digest chosen by its algorithm OID.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "certkit/bytes.h"

namespace certkit {

namespace detail {
struct DigestState;
}

class MessageDigest {
public:
    // The digest whose OID is `oid` (see oid:: in oids.h: MD5, SHA-1,
    // SHA-224, SHA-256, SHA-384, SHA-512); an empty OID selects SHA-1, the
    // system's default. Another OID throws KitException (error::kUnsupported).
    explicit MessageDigest(std::string_view oid);
    ~MessageDigest();
    MessageDigest(const MessageDigest&) = delete;
    MessageDigest& operator=(const MessageDigest&) = delete;

    // The algorithm's dotted OID.
    const std::string& oid() const noexcept;
    // Length of the digest in bytes.
    std::size_t size() const noexcept;

    // Feeds bytes (any number of calls, any length, empty allowed).
    void update(ByteView data);
    // The digest of everything fed since construction or the last final();
    // the object is ready for a new message afterwards.
    Bytes final();

private:
    std::unique_ptr<detail::DigestState> state_;
};

// The digest of `data` with the digest whose OID is `oid` (empty: SHA-1).
Bytes digest(std::string_view oid, ByteView data);

}  // namespace certkit
