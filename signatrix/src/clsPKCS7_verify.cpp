// CclsPKCS7: VerifyMessage. The SignedData verifier checks the message with
// the object's device adapter (which checks signatures in software when the
// device does not); a verified content becomes the object's message.
#include <cstring>
#include <limits>
#include <utility>

#include "clsPKCS7.h"
#include "common/status_codes.h"
#include "cryptoqm/helpers.h"
#include "keyvance/enums.h"
#include "signeddata_verifier.h"

HRESULT CclsPKCS7::VerifyMessage(BSTR Data, LONG Format, LONG* pVal)
{
    const common::MethodFrame frame(logOwner(), "VerifyMessage", __LINE__);
    if (!pVal) return frame.fail(E_POINTER, "Parametr pVal je NULL");
    try {
        const auto helper = createHelper();
        if (!helper) {
            *pVal = frame.fail(ECer_NOHELPER, kNoHelperLine);
            return S_OK;
        }
        message_.reset();
        // The collections are emptied: nothing of the message's attributes
        // is put into them.
        for (auto* collection : {&signedAttributes_, &unsignedAttributes_}) {
            if (!*collection) {
                *pVal = frame.fail(ECer_UNEXPECTED, "catch - UnknowError");
                return S_OK;
            }
            (*collection)->RemoveAll(pVal);
        }

        winplat::BStr input;
        const HRESULT call = helper->ConvertData(Data, Format, input.put(), ECdf_BINARY, pVal);
        if (FAILED(call) || *pVal != 0) {
            *pVal = frame.fail(FAILED(call) ? call : *pVal, "nepodarilo se prevest vstupni data na binarni format");
            return S_OK;
        }
        const auto inputBytes = input.bytes();
        const Bytes message(inputBytes.data(), inputBytes.size());
        input.reset();

        CryptoQM::SignedDataVerifier verifier;
        if (!verifier.verify(&device_, message)) {
            *pVal = frame.fail(ECer_VERIFYMESSAGE, "nepodarilo se prevest vstupni data na binarni format");
            return S_OK;
        }
        const Bytes content = CryptoQM::toSecByteBlock(verifier.getContent());
        if (content.size() > std::numeric_limits<UINT>::max()) {
            *pVal = frame.fail(ECer_ALLOC, "can't alloc BSTR");
            return S_OK;
        }
        winplat::BStr verified =
            winplat::BStr::adopt(SysAllocStringByteLen(nullptr, static_cast<UINT>(content.size())));
        if (!verified) {
            *pVal = frame.fail(ECer_ALLOC, "can't alloc BSTR");
            return S_OK;
        }
        // The content was signed as UTF-16BE text; the message holds
        // UTF-16LE. An odd last byte is copied as it is.
        auto* target = reinterpret_cast<BYTE*>(verified.get());
        if (!content.empty()) std::memcpy(target, content.data(), content.size());
        for (std::size_t i = 0; i + 1 < content.size(); i += 2) std::swap(target[i], target[i + 1]);
        message_ = std::move(verified);
        *pVal = 0;
    } catch (...) {
        *pVal = frame.statusOfCaughtException();
    }
    return S_OK;
}
