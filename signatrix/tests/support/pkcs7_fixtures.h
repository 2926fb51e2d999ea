// The PKCS#7 object as its tests drive it: made by ProgID, with a recording
// logger on the Signatrix module, and a crypto device of the tests' own
// set up for signing, which lists what the object asks of it (device
// parameters, the bytes to sign, in call order) and signs as the test says.
//
//   auto pkcs7 = sxtest::makePkcs7();
//   sxtest::SigningDevice device(sxtest::testPki().user.derBytes());
//   device.signAnswer = [](const sxtest::Bytes&) { return sxtest::batchOf({{1}, {2}}); };
//   pkcs7->putref_CryptoDevice(device.dispatch());
//   sxtest::Pkcs7Log log(pkcs7);
//   ... pkcs7->SignMessages(...) ...
//   EXPECT_EQ(device.events(), (std::vector<std::string>{"put_Param 13=", ...}));
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "keyvance/device.h"
#include "keyvance/pkcs7.h"
#include "support/fake_device.h"
#include "support/recording_log.h"
#include "support/tools.h"
#include "testsupport/com_values.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

namespace sxtest {

inline constexpr char16_t kPkcs7ProgId[] = u"Signatrix.clsPKCS7";

// A new Signatrix.clsPKCS7 (an empty pointer fails the test).
winplat::ComPtr<_ICPKCS7> makePkcs7();

// A recording logger set on the Signatrix module through the object's
// putref_LogObject, and cleared again when this goes (from Cryptalon too,
// which the object's helpers hand it to). The build line is dropped.
class Pkcs7Log {
public:
    explicit Pkcs7Log(const winplat::ComPtr<_ICPKCS7>& object);
    ~Pkcs7Log();
    Pkcs7Log(const Pkcs7Log&) = delete;
    Pkcs7Log& operator=(const Pkcs7Log&) = delete;

    // Each line without the module name and the "\t(line:n)" suffix:
    // "[clsPKCS7:3](AddMessage)\tbegin".
    std::vector<std::string> lines() const;
    // The message part of each line (after the last scope): "begin".
    std::vector<std::string> messages() const;
    bool contains(std::string_view part) const;
    void clear() { log_.lines.clear(); }

private:
    common::testing::RecordingLog log_;
    winplat::ComPtr<_ICPKCS7> object_;
};

// The fake device of support/fake_device.h set up for signing: GetCert and
// GetCertChain answer the certificate, SignData answers signAnswer(data) (256
// bytes 0x5A by default) or, with signStatus set, that status and no
// signature, DigestData computes SHA-1 or SHA-256. events() lists its
// put_Param and SignData calls in their order.
class SigningDevice {
public:
    explicit SigningDevice(const Bytes& certificate);
    // The fake may outlive this (a PKCS#7 object holds it): it stops calling back.
    ~SigningDevice();
    SigningDevice(const SigningDevice&) = delete;
    SigningDevice& operator=(const SigningDevice&) = delete;

    FakeCryptoDevice& fake() const { return *fake_.get(); }
    // The object as putref_CryptoDevice takes it.
    IDispatch* dispatch() const { return static_cast<_ICDevice*>(fake_.get()); }
    // GetCert and GetCertChain answer these bytes (an empty certificate with
    // ECer_NOCERTIFICATE).
    void setCertificate(const Bytes& certificate);

    std::function<Bytes(const Bytes&)> signAnswer;
    LONG signStatus = 0;

    // "put_Param <id>=<value>" and "SignData <n> bytes", in call order.
    std::vector<std::string> events() const;
    // The data of each SignData call.
    std::vector<Bytes> signedInputs() const;
    // "<method>:<password>" of each call that carries a password.
    std::vector<std::string> passwordCalls() const;

private:
    // Moves the put_Param calls not yet listed into events_.
    void takeParamPuts() const;

    winplat::ComPtr<FakeCryptoDevice> fake_;
    mutable std::vector<std::string> events_;
    mutable size_t paramPutsTaken_ = 0;
};

// An object that passes every interface of `inner` on except `refused`:
// a device that lacks one of the three interfaces.
winplat::ComPtr<IDispatch> withoutInterface(IDispatch* inner, REFIID refused);

// --- BatchBuffer and BSTR helpers (testsupport/com_values.h) -----------------

using testsupport::batchOf;
using testsupport::bstrBytesOf;
using testsupport::byteBstr;
using testsupport::uint32Bytes;

}  // namespace sxtest
