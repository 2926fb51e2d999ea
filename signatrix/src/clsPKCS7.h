// CclsPKCS7, the COM class Signatrix.clsPKCS7: the PKCS#7 object. A client
// hands it a crypto device (any object answering _ICDevice, _ICPKCS7Device
// and _ICDeviceCfg), puts one message or fills the message buffer, has the
// messages signed by the device and wrapped as PKCS#7 SignedData, or verifies
// a SignedData message; it also computes digests and keeps two attribute
// collections for its client.
//
// The methods live in three sources: clsPKCS7_message.cpp (device, message,
// message buffer, parameters, digests), clsPKCS7_signing.cpp (SignMessages,
// GetSignedMessage, get_SignedMessage and the batch framing) and
// clsPKCS7_verify.cpp (VerifyMessage). Conversions between the data formats
// go through a Cryptalon.clsBaltimore helper made for each call.
#pragma once

#include <cryptopp/secblock.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/method_frame.h"
#include "cqxcryptodevice.h"
#include "dispinterfaces.h"
#include "keyvance/cryptohelper.h"
#include "keyvance/device.h"
#include "keyvance/pkcs7.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/objectkit.h"

class CclsPKCS7 : public winplat::ComClass<_clsPKCS7, _ICPKCS7> {
public:
    CclsPKCS7();
    ~CclsPKCS7();

    // _ICPKCS7
    HRESULT get_CryptoDevice(IDispatch** pVal) override;
    HRESULT putref_CryptoDevice(IDispatch* device) override;
    HRESULT get_SignedAttributes(_ICAttributes** pVal) override;
    HRESULT get_UnsignedAttributes(_ICAttributes** pVal) override;
    HRESULT get_Message(LONG Format, BSTR* pVal) override;
    HRESULT put_Message(LONG Format, BSTR value) override;
    HRESULT get_CertificateCount(BSTR Password, LONG* pVal) override;
    HRESULT get_Certificate(BSTR Password, LONG index, _ICCertificate** pVal) override;
    HRESULT VerifyMessage(BSTR Data, LONG Format, LONG* pVal) override;
    HRESULT GetSignedMessage(BSTR Password, LONG OutFormat, BSTR* Message, LONG* pVal) override;
    HRESULT get_LogObject(_ICLog** pVal) override;
    HRESULT putref_LogObject(_ICLog* Logger) override;
    HRESULT Clear(LONG* pVal) override;
    HRESULT SignMessages(BSTR Password, BSTR SignPolicyData, LONG* ICount, LONG* pVal) override;
    HRESULT get_SignedMessage(LONG Idx, LONG OutFormat, BSTR* Message) override;
    HRESULT AddMessage(LONG Format, BSTR inMessage, LONG* pVal) override;
    HRESULT get_MessageCount(LONG* pVal) override;
    HRESULT get_SignedMessageCount(LONG* pVal) override;
    HRESULT GetDigest(BSTR InData, LONG InDataType, LONG HashAlgorithm, BSTR* pVal) override;
    HRESULT get_Param(LONG Param, BSTR* pVal) override;
    HRESULT put_Param(LONG Param, BSTR Value) override;

private:
    using Bytes = CryptoPP::SecByteBlock;

    // Log scopes "[clsPKCS7:<n>](<method>)"; the parameter slots use "[CclsPKCS7".
    common::LogOwner logOwner() const noexcept { return {"clsPKCS7", instance_}; }
    common::LogOwner paramLogOwner() const noexcept { return {"CclsPKCS7", instance_}; }

    static constexpr char kNoHelperLine[] = "nepodarilo se vytvorit instanci clsBaltimore";

    // A new helper object "Cryptalon.clsBaltimore" holding this module's
    // logger; empty when it cannot be made.
    static winplat::ComPtr<_ICCryptoHelper> createHelper() noexcept;
    // The helper's ConvertData of `data` into the caller's out argument *out.
    // *out is read only as the file name of ECdf_FILEPATH output, and is
    // replaced only when the conversion succeeds. Returns the call's HRESULT;
    // the conversion's status goes to *status.
    static HRESULT convertToCaller(_ICCryptoHelper& helper, BSTR data, BSTR* out, LONG formatOut, LONG* status);

    // The outcome of a ConvertData call: 0 on success, else its status, or
    // the call's own HRESULT when the status is 0.
    static HRESULT conversionFailure(HRESULT call, LONG status) noexcept
    {
        return SUCCEEDED(call) && status == 0 ? 0 : (status != 0 ? status : call);
    }

    // While dumping, writes `bytes` into the file <dump folder><name>; a file
    // that cannot be opened is skipped. Never throws.
    void DumpToLogFile(const std::string& name, std::span<const BYTE> bytes) const noexcept;
    bool dumping() const noexcept { return !dumpFolder_.empty(); }

    // Signing steps (clsPKCS7_signing.cpp).
    // The bytes handed to the device: message 0 alone when `single`, else
    // the BatchBuffer of all messages; empty after a failure.
    Bytes BuildBatchBuffer(const common::MethodFrame& frame, bool single) const;
    // Turns the device's answer into SignedData entries: 0 or ECer_SIGNFAILED.
    HRESULT SplitSignedBatch(const common::MethodFrame& frame, const Bytes& answer, bool single);
    // Wraps the signature of message `index` as SignedData and appends it to
    // the signed messages: 0, or ECer_SIGNFAILED with its error line.
    HRESULT appendSignedData(const common::MethodFrame& frame, const Bytes& signature, std::size_t index);
    // Device parameters 13, 12 and (with ECmp_AUTOMECHANISM) 11 for the next
    // signing; their results are not looked at.
    void setSigningParameters(BSTR signPolicyData);
    // The adapter's signature of `content` with `password`; lastSignStatus
    // is reset first and holds the device's status afterwards.
    Bytes signWithDevice(const common::MethodFrame& frame, BSTR password, const Bytes& content);
    // The DER of a SignedData ContentInfo around `signature` over `content`.
    Bytes generateSignedData(const Bytes& signature, const Bytes& content);

    signatrix::CQXCryptoDevice device_;
    winplat::ComPtr<_ICAttributes> signedAttributes_;
    winplat::ComPtr<_ICAttributes> unsignedAttributes_;
    winplat::ComPtr<_ICDevice> deviceInterface_;
    winplat::ComPtr<_ICDeviceCfg> deviceConfig_;
    winplat::BStr message_;              // a byte BSTR, or none
    std::vector<Bytes> messages_;        // the message buffer
    std::vector<Bytes> signedMessages_;  // DER of each SignedData ContentInfo
    const LONG instance_;
    bool textFlag_ = false;
    bool autoMechanism_ = true;
    std::string dumpFolder_;  // empty: no debug dumps
};
