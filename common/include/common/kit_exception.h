// KitException: the one failure type of the certificate kit (certificates,
// CRLs, PKCS#12, digests, DES). It carries a list of (code, text) entries, the
// first code deciding how a COM method reports it: code 8 means the password
// does not open the PKCS#12 file. The texts are UTF-8 (they may hold file
// names as the file system spells them).
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "winplat/wintypes.h"

namespace common {

class KitException : public std::exception {
public:
    // The first code of a PKCS#12 file that the password does not open.
    static constexpr LONG kBadPasswordCode = 8;
    // firstCode() of an exception without entries.
    static constexpr LONG kNoCode = -1;

    struct Entry {
        LONG code;
        std::string text;
    };

    explicit KitException(std::vector<Entry> entries);
    KitException(LONG code, std::string text);

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    LONG firstCode() const noexcept { return entries_.empty() ? kNoCode : entries_.front().code; }
    // Every entry's text, one per line, first entry first.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::vector<Entry> entries_;
    std::string description_;
};

}  // namespace common
