/*
 * Implements convertData in two halves: inputBytes turns the input into bytes by formatIn, and
 * outputOf turns those bytes into the result by formatOut after checking that the two formats go
 * together. The two text formats skip the byte stage, because inputBytes leaves the bytes empty
 * for them and outputOf converts dataIn itself between UTF-16 and UTF-8. A failure writes its
 * error line and returns its status before result is assigned. A hexadecimal encoding that does
 * not finish is raised as std::bad_alloc instead.
 */
#include "conversion.h"

#include <optional>
#include <string>

#include "certkit/base64.h"
#include "certkit/file_io.h"
#include "common/kit_exception.h"
#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support.h"
#include "winplat/text.h"

namespace cryptalon {

namespace {

// The outcome of one half of a conversion: 0, or a status whose error line
// is written.
using Status = HRESULT;

bool isTextFormat(LONG format) { return format == ECdf_UNICODE || format == ECdf_UTF8; }

// Input to bytes, by formatIn. UTF-16 and UTF-8 input give no bytes here.
Status inputBytes(const common::MethodFrame& frame, BSTR dataIn, LONG formatIn, certkit::Bytes& bytes)
{
    switch (formatIn) {
    case ECdf_BINARY:
    case ECdf_STRING: {
        const auto data = winplat::bstrBytes(dataIn);
        bytes.assign(data.begin(), data.end());
        return S_OK;
    }
    case ECdf_HEX16:
    case ECdf_HEX16REVERSED:
        // The reversed form reads the hex pairs from the last to the first, so "12AB" gives 0xAB,
        // 0x12. An odd length or a non-hex digit fails the whole input.
        if (!HexStringtoByteArray(bytes, &dataIn, formatIn == ECdf_HEX16REVERSED))
            return frame.fail(ECer_HEXDECODE, "nepodařilo se převést DataIn z Hex16 na binár");
        return S_OK;
    case ECdf_BASE64: {
        // The Base64 text is first reduced to one byte per character before decoding: raw bytes
        // when the BSTR already holds eight-bit text, otherwise narrowed through the ANSI code
        // page.
        const certkit::Bytes text = ansiBytesOf(dataIn);
        bytes = certkit::Base64::decode(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        return S_OK;
    }
    case ECdf_FILEPATH:
        // Only the kit's own exceptions from the read become ECer_FILEOPEN, with the kit's
        // description in the error line written here.
        try {
            bytes = certkit::readFile(pathOf(dataIn));
        } catch (const common::KitException& failure) {
            frame.error("catch error - " + failure.description());
            return ECer_FILEOPEN;
        }
        return S_OK;
    case ECdf_UNICODE:
    case ECdf_UTF8:
        return S_OK;
    case ECdf_ANSI:
        bytes = ansiBytesOf(dataIn);
        return S_OK;
    default:
        return frame.fail(ECer_BADARGUMENT, "Chybný argument DataFormatIn");
    }
}

Status combinationError(const common::MethodFrame& frame)
{
    return frame.fail(ECer_BADARGUMENT, "Chybná kombinace argumentů DataFormatIn a DataFormatOut");
}

// ECdf_UTF8 to ECdf_UNICODE: the characters narrowed give the UTF-8 bytes,
// decoded leniently (bad sequences become U+FFFD).
Status utf8ToUnicode(const common::MethodFrame& frame, BSTR dataIn, winplat::BStr& result)
{
    const std::string utf8 = narrow(dataIn);
    if (utf8.empty()) {
        result = winplat::BStr(std::u16string_view());
        return S_OK;
    }
    // MultiByteToWideChar takes an int length, so input longer than 0x7FFFFFFF bytes is refused
    // before the cast.
    if (utf8.size() > 0x7FFFFFFFu)
        return frame.fail(ECer_TEXTCONVERSION, "Konverze na WINDOWS-1250 se nezdařila");
    const int length = static_cast<int>(utf8.size());
    // The first call only measures the UTF-16 length and the second fills a buffer of exactly that
    // size. A zero or mismatched count is a failure.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::u16string text(static_cast<std::size_t>(needed > 0 ? needed : 0), u'\0');
    if (needed <= 0 || MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text.data(), needed) != needed)
        return frame.fail(ECer_TEXTCONVERSION, "Konverze na WINDOWS-1250 se nezdařila");
    result = winplat::BStr(text);
    return S_OK;
}

// ECdf_UNICODE to ECdf_UTF8: the characters up to the first U+0000 encoded as
// UTF-8, each byte widened to one character.
Status unicodeToUtf8(const common::MethodFrame& frame, BSTR dataIn, winplat::BStr& result)
{
    std::u16string_view text = winplat::bstrView(dataIn);
    text = text.substr(0, text.find(u'\0'));
    if (text.empty()) {
        result = winplat::BStr(std::u16string_view());
        return S_OK;
    }
    // The cap keeps even four UTF-8 bytes per UTF-16 unit within an int: 0x1FFFFFFF × 4 =
    // 0x7FFFFFFC.
    if (text.size() > 0x1FFFFFFFu)
        return frame.fail(ECer_TEXTCONVERSION, "Konverze na UTF8 se nezdařila");
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed <= 0 ||
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), needed, nullptr, nullptr) != needed)
        return frame.fail(ECer_TEXTCONVERSION, "Konverze na UTF8 se nezdařila");
    result = winplat::BStr(widen(certkit::asBytes(utf8)));
    return S_OK;
}

// Bytes to the output, by formatOut.
Status outputOf(const common::MethodFrame& frame, const certkit::Bytes& bytes, BSTR dataIn, LONG formatIn,
                BSTR target, LONG formatOut, winplat::BStr& result)
{
    // Relies on the byte formats forming one numeric range from ECdf_BINARY to ECdf_HEX16REVERSED;
    // a text input may feed none of them.
    const bool byteFormat = formatOut >= ECdf_BINARY && formatOut <= ECdf_HEX16REVERSED;
    if (byteFormat && isTextFormat(formatIn))
        return combinationError(frame);
    switch (formatOut) {
    case ECdf_BINARY:
    case ECdf_STRING:
        result = winplat::BStr::fromBytes(bytes);
        return S_OK;
    case ECdf_HEX16:
    case ECdf_HEX16REVERSED:
        // ByteArraytoHexString is noexcept and resets result before its routine sets it, so an
        // empty result means the encoding did not finish.
        ByteArraytoHexString(bytes, result, formatOut == ECdf_HEX16REVERSED);
        if (!result)
            throw std::bad_alloc();
        return S_OK;
    case ECdf_BASE64: {
        const std::string text = certkit::Base64::encode(bytes);
        result = winplat::BStr(std::u16string(text.begin(), text.end()));
        return S_OK;
    }
    case ECdf_FILEPATH:
        try {
            certkit::writeFile(pathOf(target), bytes);
        } catch (const common::KitException& failure) {
            frame.error("catch error - " + failure.description());
            return ECer_FILEWRITE;
        }
        result = winplat::BStr::copyOf(target);
        return S_OK;
    case ECdf_UNICODE:
        return formatIn == ECdf_UTF8 ? utf8ToUnicode(frame, dataIn, result) : combinationError(frame);
    case ECdf_UTF8:
        return formatIn == ECdf_UNICODE ? unicodeToUtf8(frame, dataIn, result) : combinationError(frame);
    // A formatOut without a case here, ECdf_ANSI among them, is refused, unless a text input was
    // already refused above.
    default:
        return frame.fail(ECer_BADARGUMENT, "Chybný argument DataFormatOut");
    }
}

}  // namespace

HRESULT convertData(const common::MethodFrame& frame, BSTR dataIn, LONG formatIn, BSTR target, LONG formatOut,
                    winplat::BStr& result)
{
    // Equal formats skip both halves, so nothing is validated: even a malformed hex string comes
    // back as it was.
    if (formatIn == formatOut) {
        result = winplat::BStr::copyOf(dataIn);
        return S_OK;
    }
    certkit::Bytes bytes;
    if (const Status status = inputBytes(frame, dataIn, formatIn, bytes); status != S_OK)
        return status;
    // Empty bytes, as with the text formats or empty data, write no success line.
    if (!bytes.empty())
        frame.write("convert source->binary OK");
    return outputOf(frame, bytes, dataIn, formatIn, target, formatOut, result);
}

}  // namespace cryptalon
