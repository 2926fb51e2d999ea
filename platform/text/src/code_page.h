// The Windows code pages this system converts: UTF-8 (65001) and the code
// pages iconv knows as "CP<number>" (1250, 1252, 852, 932, ...) or under an
// ISO/KOI8 name (28591-28605, 20866, 21866, 20127). Single-byte code pages
// convert through a table built once from iconv in which every byte has a
// character (bytes the code page leaves undefined stand for U+0080-U+00FF of
// the same value, so any byte string survives a round trip, as on Windows);
// multi-byte code pages convert through iconv at each call. Unmappable
// characters never get a "best fit" look-alike, only the default character.
#pragma once

#include <string>
#include <string_view>

#include "winplat/wintypes.h"

namespace winplat::text {

enum class CodePageKind { Utf8, SingleByte, MultiByte };

class CodePage {
public:
    virtual ~CodePage() = default;
    virtual CodePageKind kind() const = 0;
    // Bytes to UTF-16. An invalid sequence becomes U+FFFD, or fails the call
    // when `strict`.
    virtual bool decode(std::string_view in, bool strict, std::u16string& out) const = 0;
    // UTF-16 to bytes. A character the code page lacks becomes
    // `defaultChar` and sets `usedDefault`; with UTF-8, `strict` makes a
    // lone surrogate fail the call.
    virtual bool encode(std::u16string_view in, bool strict, char defaultChar, bool& usedDefault,
                        std::string& out) const = 0;
};

// The converter for a code page number (not CP_ACP), or nullptr when the
// number is not a code page supported here. Converters live for the process.
const CodePage* codePageFor(UINT number);

}  // namespace winplat::text
