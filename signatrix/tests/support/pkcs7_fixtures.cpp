/*
 * Implements the PKCS#7 test helpers. Pkcs7Log installs its RecordingLog on the object and trims
 * its lines for comparison. SigningDevice wraps a FakeCryptoDevice and installs signer and
 * digester callbacks that capture this, so its destructor clears them while the fake may live on
 * in a PKCS#7 object. put_Param calls are merged into events_ lazily, whenever SignData runs or
 * events() is read, so the event list keeps the order in which put_Param and SignData were called.
 * withoutInterface wraps a device in a filter that refuses one interface.
 */
#include "support/pkcs7_fixtures.h"

#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include "common/status_codes.h"
#include "keyvance/cryptohelper.h"
#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/servers.h"
#include "winplat/objectkit.h"
#include "winplat/text.h"

namespace sxtest {

winplat::ComPtr<_ICPKCS7> makePkcs7()
{
    HRESULT hr = S_OK;
    auto object = createObject<_ICPKCS7>(kPkcs7ProgId, &hr);
    // Failures are reported through EXPECT, so the test goes on and sees the empty pointer.
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(object);
    return object;
}

Pkcs7Log::Pkcs7Log(const winplat::ComPtr<_ICPKCS7>& object) : object_(object)
{
    EXPECT_EQ(object_->putref_LogObject(&log_), S_OK);
    // Drops whatever was logged while the logger was being set, so lines() starts with what the
    // test triggers.
    log_.lines.clear();
}

Pkcs7Log::~Pkcs7Log()
{
    object_->putref_LogObject(nullptr);
    // The object hands its logger on to every Cryptalon helper it makes, so
    // Cryptalon holds a reference to this logger too: take it back before
    // the logger goes.
    if (const auto helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore")) helper->putref_LogObject(nullptr);
}

std::vector<std::string> Pkcs7Log::lines() const
{
    constexpr std::string_view kModule = "Signatrix";
    std::vector<std::string> texts;
    for (const auto& line : log_.lines) {
        std::string text = line.text;
        // Only a leading module name goes, and the suffix search runs from the right, so only the
        // last "\t(line:" part is cut.
        if (text.starts_with(kModule)) text.erase(0, kModule.size());
        if (const auto suffix = text.rfind("\t(line:"); suffix != std::string::npos) text.erase(suffix);
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> Pkcs7Log::messages() const
{
    std::vector<std::string> texts;
    for (const std::string& line : lines()) {
        const auto tab = line.rfind('\t');
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return texts;
}

bool Pkcs7Log::contains(std::string_view part) const
{
    for (const std::string& line : lines()) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

SigningDevice::SigningDevice(const Bytes& certificate) : fake_(makeFakeDevice())
{
    setCertificate(certificate);
    fake_->signer = [this](const Bytes& data, const std::string&) {
        // put_Param calls made before this SignData are listed first, which keeps events in call
        // order.
        takeParamPuts();
        events_.push_back("SignData " + std::to_string(data.size()) + " bytes");
        // A non-zero signStatus answers with that status and hands out no array.
        if (signStatus != 0) return FakeCryptoDevice::Answer{S_OK, signStatus, {}, false};
        return FakeCryptoDevice::Answer{S_OK, 0, signAnswer ? signAnswer(data) : Bytes(256, 0x5A)};
    };
    fake_->digester = [](const Bytes& data, const std::string& algorithm) {
        CryptoPP::SHA1 sha1;
        CryptoPP::SHA256 sha256;
        CryptoPP::HashTransformation& hash =
            algorithm == "2.16.840.1.101.3.4.2.1" ? static_cast<CryptoPP::HashTransformation&>(sha256) : sha1;
        Bytes digest(hash.DigestSize());
        hash.CalculateDigest(digest.data(), data.data(), data.size());
        return FakeCryptoDevice::Answer{S_OK, 0, digest};
    };
}

SigningDevice::~SigningDevice()
{
    // The callbacks capture this; clearing them keeps a fake still held elsewhere from calling
    // into a destroyed SigningDevice.
    fake_->signer = nullptr;
    fake_->digester = nullptr;
}

void SigningDevice::setCertificate(const Bytes& certificate)
{
    // An empty certificate is answered with ECer_NOCERTIFICATE as the status but still S_OK as the
    // HRESULT, and the empty bytes are still handed out.
    const FakeCryptoDevice::Answer answer{S_OK, certificate.empty() ? ECer_NOCERTIFICATE : 0, certificate};
    fake_->certAnswer = answer;
    fake_->chainAnswer = answer;
}

void SigningDevice::takeParamPuts() const
{
    // paramPutsTaken_ remembers how far paramPuts has been listed, so each put is added to events_
    // once.
    for (; paramPutsTaken_ < fake_->paramPuts.size(); ++paramPutsTaken_) {
        const auto& [id, value] = fake_->paramPuts[paramPutsTaken_];
        events_.push_back("put_Param " + std::to_string(id) + "=" + value);
    }
}

std::vector<std::string> SigningDevice::events() const
{
    takeParamPuts();
    return events_;
}

std::vector<Bytes> SigningDevice::signedInputs() const
{
    std::vector<Bytes> inputs;
    for (const auto& call : fake_->calls) {
        // at(0) holds because SignData always records one input.
        if (call.method == "SignData") inputs.push_back(call.inputs.at(0));
    }
    return inputs;
}

std::vector<std::string> SigningDevice::passwordCalls() const
{
    std::vector<std::string> found;
    for (const auto& call : fake_->calls) {
        if (call.hasPassword) found.push_back(call.method + ":" + call.password);
    }
    return found;
}

namespace {

struct _InterfaceFilter : IDispatch {
    static constexpr IID iid = {0x6B7C1D55, 0x0E2A, 0x4C3B, {0x9F, 0x11, 0x2D, 0x53, 0x7A, 0x64, 0x0B, 0x91}};

protected:
    ~_InterfaceFilter() = default;
};

// Answers IUnknown, IDispatch and its own dispinterface itself and asks the
// inner object for everything else but the refused interface.
class InterfaceFilter : public winplat::ComClass<_InterfaceFilter> {
public:
    InterfaceFilter(IDispatch* inner, const IID& refused) : inner_(inner), refused_(refused) {}

protected:
    HRESULT queryOtherInterface(REFIID riid, void** ppv) override
    {
        // Only the refused IID is denied here; IUnknown, IDispatch and the filter's own IID are
        // answered by ComClass before this runs.
        if (IsEqualIID(riid, refused_)) return E_NOINTERFACE;
        return inner_->QueryInterface(riid, ppv);
    }

private:
    winplat::ComPtr<IDispatch> inner_;
    IID refused_;
};

}  // namespace

winplat::ComPtr<IDispatch> withoutInterface(IDispatch* inner, REFIID refused)
{
    InterfaceFilter* created = nullptr;
    EXPECT_EQ(winplat::createObject(&created, inner, refused), S_OK);
    winplat::ComPtr<IDispatch> filter;
    // The cast picks the filter's IDispatch base, and attach adopts the reference that
    // createObject handed out.
    filter.attach(created ? static_cast<_InterfaceFilter*>(created) : nullptr);
    return filter;
}

}  // namespace sxtest
