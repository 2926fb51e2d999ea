// Base64 (RFC 4648 alphabet, "=" padding) as the system reads and writes it.
#pragma once

#include <string>
#include <string_view>

#include "certkit/bytes.h"

namespace certkit {

class Base64 {
public:
    Base64() = delete;

    // One line, no line breaks, "=" padded to a multiple of 4 characters.
    static std::string encode(ByteView data);

    // Decodes leniently: every character outside the alphabet (line breaks,
    // blanks, PEM framing dashes, ...) is skipped, and the first "=" ends the
    // data (what follows is ignored). A last group of 2 or 3 characters gives
    // 1 or 2 bytes; a single character left over gives nothing. Never fails.
    static Bytes decode(std::string_view text);
};

}  // namespace certkit
