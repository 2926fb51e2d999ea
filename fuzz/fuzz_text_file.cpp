// Feeds arbitrary bytes to the reader of texts of unknown encoding (scripts
// for osql and the script runner). It must not crash; what it accepts is
// valid UTF-8, and written back in its encoding (after its byte-order mark)
// gives the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "winplat/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    winplat::DecodedText text;
    try {
        text = winplat::decodeText(bytes);
    } catch (const winplat::TextDecodeError&) {
        return 0;
    }
    if (winplat::firstInvalidUtf8(text.utf8) != std::string_view::npos) std::abort();
    const std::size_t mark = text.encoding == winplat::TextEncoding::utf8Bom ? 3
                             : text.encoding == winplat::TextEncoding::utf16le ||
                                       text.encoding == winplat::TextEncoding::utf16be
                                 ? 2
                                 : 0;
    if (winplat::encodeText(text.utf8, text.encoding) != bytes.substr(mark)) std::abort();
    return 0;
}
