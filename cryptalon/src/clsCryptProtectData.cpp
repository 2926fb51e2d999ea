/*
 * Turns DataIn into bytes through a cryptor::Conversion helper, seals or opens those bytes with
 * the Windows data-protection API, and turns the result back into DataOut in the requested format.
 * EncryptSymmetric and DecryptSymmetric differ only in the Direction they pass to transform, which
 * does the work inside runStMethod. The input and output bytes are held in SecretBStr values, and
 * the input is reset as soon as the protection call has produced its output. Initialize and
 * get_IsInitialized keep no state and answer fixed values.
 */
#include "clsCryptProtectData.h"

#include <memory>
#include <span>

#include "clsSymmetricCryptor.h"
#include "common/status_codes.h"
#include "winplat/comutil.h"
#include "winplat/dpapi.h"

using cryptor::Conversion;
using cryptor::SecretBStr;

namespace {

// What the sealed blob carries as its description.
constexpr char16_t kDescription[] = u"Description string.";
// The prompt structure's size as the 32-bit Windows callers fill it in.
constexpr DWORD kPromptStructSize = 16;

// A buffer that the data-protection calls hand out; LocalFree wipes it.
struct LocalFreeDeleter {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};
template <class T>
using LocalBuffer = std::unique_ptr<T, LocalFreeDeleter>;

// Seals or opens `input` for the current user into `output`; false when the
// data-protection call fails (not a blob, damaged, another user's key).
bool runDataProtection(bool protect, std::span<const BYTE> input, SecretBStr& output)
{
    // DATA_BLOB takes a non-const pointer, but the input is only read. The size is narrowed to
    // DWORD.
    DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
    // The prompt flags are 0 and there is no window or prompt text.
    CRYPTPROTECT_PROMPTSTRUCT prompt{kPromptStructSize, 0, nullptr, nullptr};
    DATA_BLOB out{0, nullptr};
    if (protect) {
        // Without CRYPTPROTECT_LOCAL_MACHINE in the flags, the sealed blob is bound to the current
        // user.
        if (!CryptProtectData(&in, kDescription, nullptr, nullptr, &prompt, 0, &out)) return false;
    } else {
        OLECHAR* description = nullptr;
        const BOOL opened = CryptUnprotectData(&in, &description, nullptr, nullptr, &prompt, 0, &out);
        // The returned description is taken over at once, so it is freed whether or not the call
        // succeeded; its text is never used.
        const LocalBuffer<OLECHAR> descriptionOwner(description);
        if (!opened) return false;
    }
    const LocalBuffer<BYTE> outOwner(out.pbData);
    // The bytes are copied into `output` while outOwner still holds the buffer; outOwner frees it
    // only at scope exit.
    output.assign({out.pbData, out.cbData});
    return true;
}

}  // namespace

HRESULT clsCryptProtectData::Initialize(LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return S_OK;
}

HRESULT clsCryptProtectData::get_IsInitialized(SHORT* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = 1;
    return S_OK;
}

HRESULT clsCryptProtectData::EncryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut,
                                              BSTR* /*SessionKeyOut*/, LONG /*SessionKeyFormat*/, LONG* pVal)
{
    return transform("EncryptSymmetric", Direction::Protect, DataIn, DataFormatIn, DataOut, DataFormatOut, pVal);
}

HRESULT clsCryptProtectData::DecryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut,
                                              BSTR* /*SessionKeyIn*/, LONG /*SessionKeyFormat*/, LONG* pVal)
{
    return transform("DecryptSymmetric", Direction::Unprotect, DataIn, DataFormatIn, DataOut, DataFormatOut, pVal);
}

HRESULT clsCryptProtectData::transform(const char* method, Direction direction, BSTR DataIn, LONG DataFormatIn,
                                       BSTR* DataOut, LONG DataFormatOut, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), method, pVal, {{"DataOut", DataOut}, {"pVal", pVal}}, [&](common::MethodFrame& frame) -> HRESULT {
            Conversion conversion;
            if (!conversion.createHelper())
                return frame.fail(ECer_NOHELPER, "Nepodarilo se vytvorit instanci pro konverzi parametru");

            SecretBStr input;
            // Any nonzero status from the conversion becomes the method's result unchanged.
            if (const HRESULT status = conversion.toBytes(frame, "DataIn", DataIn, DataFormatIn, input); status != 0)
                return status;

            SecretBStr output;
            if (!runDataProtection(direction == Direction::Protect, input.bytes(), output))
                return frame.fail(ECer_UNEXPECTED, "CryptProtectData Error");
            frame.write("CryptProtectData OK");
            // The input bytes are released before the output conversion, so from here on only the
            // result is held.
            input.reset();

            // A failure in the output conversion is returned as is, after the data was already
            // sealed or opened.
            return conversion.fromBytes(frame, "DataOut", output.get(), DataOut, DataFormatOut);
        });
}
