// How the SQL tools and the script runner read a text of unknown encoding (a
// script file, standard input, a query on the command line), and write text
// back in the encoding a file already has.
//
// The rule:
//   - a byte-order mark decides: EF BB BF is UTF-8, FF FE UTF-16 little-endian,
//     FE FF UTF-16 big-endian (the mark itself is no part of the text);
//   - an unmarked text that is valid UTF-8 throughout is UTF-8 when it is
//     plain ASCII or holds at least one character that UTF-8 text here is
//     made of (Latin letters with diacritics and Latin-1 signs, Cyrillic,
//     punctuation and symbols from U+2000); valid UTF-8 made only of other
//     characters (combining marks, Greek, East Asian, ...) is letters of a
//     single-byte ANSI code page that happen to form UTF-8 ("NÍŽE" in
//     windows-1250), and is read in that code page;
//   - an unmarked text that holds such a UTF-8 character and also bytes that
//     are not valid UTF-8 mixes two encodings: refused ("mixed encodings",
//     naming the line of the first stray byte);
//   - any other unmarked text is in the machine's ANSI code page (GetACP,
//     windows-1250 by default).
// With a multi-byte ANSI code page (932, ...) unmarked text that is valid
// UTF-8 throughout is UTF-8 and any other is in the code page.
// A text that is not valid in the encoding chosen is an error, never
// replaced characters: text that cannot be read must not be stored.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "winplat/wintypes.h"

namespace winplat {

enum class TextEncoding { ansi, utf8, utf8Bom, utf16le, utf16be };

// UTF-8's byte-order mark: a text that begins with it is read as UTF-8
// whatever its characters are.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

struct DecodedText {
    TextEncoding encoding = TextEncoding::utf8;
    std::string utf8;  // the text in UTF-8, without the byte-order mark
};

// A text that is not valid in the encoding the rule chose for it.
class WINPLAT_API TextDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of `bytes` in UTF-8, by the rule above. Throws TextDecodeError.
WINPLAT_API DecodedText decodeText(std::string_view bytes);
// decodeText in place: `text` becomes its UTF-8 form (untouched, never
// copied, when it is unmarked UTF-8 already); gives the encoding it was in.
WINPLAT_API TextEncoding decodeTextInPlace(std::string& text);

// `utf8` in `encoding`, without a byte-order mark: what to append to a file
// of that encoding. A character the ANSI code page lacks becomes "?".
WINPLAT_API std::string encodeText(std::string_view utf8, TextEncoding encoding);

// The offset of the first byte of `text` that is not part of a valid UTF-8
// sequence, or std::string_view::npos when all of it is valid UTF-8.
WINPLAT_API std::size_t firstInvalidUtf8(std::string_view text) noexcept;

}  // namespace winplat
