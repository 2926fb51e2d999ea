// A host that keeps the crypto servers' objects on several threads at once,
// as apartment-threaded servers allow: each thread signs (or checks its
// certificate) through a PKCS#12 device of its own or one shared by all, or
// signs PKCS#7 messages through Signatrix, while every object logs through
// QXLog.clsLog, one logger for all threads or one per thread writing into the
// same file. Every call must succeed, every signature verify with the
// certificate's key, and the log hold only whole lines.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "keyvance/certificate.h"
#include "keyvance/device.h"
#include "keyvance/enums.h"
#include "keyvance/iclog.h"
#include "keyvance/pkcs7.h"
#include "testsupport/com_server.h"
#include "testsupport/fixture_cache.h"
#include "testsupport/temp_folder.h"
#include "testsupport/test_pki.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

namespace {

using Bytes = std::vector<unsigned char>;
using winplat::BStr;
using winplat::ComPtr;

[[maybe_unused]] const auto* const servers =
    testsupport::registerServersForProgram({"libcryptalon.so", "libsignatrix.so", "libqxlog.so"});

constexpr char16_t kPassword[] = u"Heslo-123";
constexpr char16_t kSha256WithRsa[] = u"1.2.840.113549.1.1.11";

// The user's certificate and its legacy key file, made once per build.
struct KeyMaterial {
    std::filesystem::path keyFile;
    Bytes certificate;  // DER
};

const KeyMaterial& keyMaterial()
{
    static const KeyMaterial material = [] {
        const std::filesystem::path folder = testsupport::cachedFolder("pki", [](const std::filesystem::path& into) {
            const testsupport::CertificateFiles ca = testsupport::makeTestCa(into, "TestCA");
            const testsupport::CertificateFiles user = testsupport::makeCertificate(into, ca, {.name = "User"});
            return !user.der.empty() && !testsupport::makeLegacyPkcs12(into, user, "Heslo-123").empty();
        });
        return KeyMaterial{folder / "user.p12", testsupport::certificateFiles(folder, "User").derBytes()};
    }();
    return material;
}

// --- checking what the servers hand out, with OpenSSL --------------------------------

template <class T, auto Free>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

Owned<X509, X509_free> certificateOf(const Bytes& der)
{
    const unsigned char* next = der.data();
    return Owned<X509, X509_free>(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
}

// Whether `signature` is the SHA-256 RSA PKCS#1 v1.5 signature of `data` by
// the certificate's key.
bool signatureVerifies(const Bytes& data, const Bytes& signature)
{
    const auto certificate = certificateOf(keyMaterial().certificate);
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// Whether `der` is a PKCS#7 SignedData of `content` whose signer's signature
// the certificate it carries verifies.
bool signedDataVerifies(const Bytes& der, const Bytes& content)
{
    const unsigned char* next = der.data();
    Owned<PKCS7, PKCS7_free> message(d2i_PKCS7(nullptr, &next, static_cast<long>(der.size())));
    Owned<BIO, BIO_free> out(BIO_new(BIO_s_mem()));
    if (!message || !out || PKCS7_verify(message.get(), nullptr, nullptr, nullptr, out.get(), PKCS7_NOVERIFY) != 1)
        return false;
    char* seen = nullptr;
    const long size = BIO_get_mem_data(out.get(), &seen);
    return Bytes(seen, seen + size) == content;
}

// --- the host's objects ---------------------------------------------------------------

// Joins this thread to an apartment for its life, as a host's thread does.
class Apartment {
public:
    Apartment() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    ~Apartment() { CoUninitialize(); }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
};

ComPtr<_ICLog> makeLogger(const std::filesystem::path& folder)
{
    auto logger = testsupport::createObject<_ICLog>(u"QXLog.clsLog");
    EXPECT_TRUE(logger);
    if (logger) {
        EXPECT_EQ(logger->SetDirectory(BStr(folder.u16string()).get()), S_OK);
    }
    return logger;
}

ComPtr<_ICDevice> makeDevice(_ICLog* logger)
{
    auto device = testsupport::createObject<_ICDevice>(u"Cryptalon.clsPKCS12Device");
    ComPtr<_ICDeviceCfg> config;
    EXPECT_TRUE(device && device->QueryInterface(_ICDeviceCfg::iid, config.putVoid()) == S_OK);
    if (!config)
        return {};
    EXPECT_EQ(config->put_Param(ECdp_FILENAME, BStr(keyMaterial().keyFile.u16string()).get()), S_OK);
    EXPECT_EQ(config->putref_LogObject(logger), S_OK);
    return device;
}

Bytes messageOf(int thread, int round)
{
    const std::string text = "thread " + std::to_string(thread) + ", message " + std::to_string(round);
    return Bytes(text.begin(), text.end());
}

winplat::SafeArrayPtr arrayOf(const Bytes& bytes)
{
    winplat::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())));
    const winplat::SafeArrayAccess access(array.get());
    std::copy(bytes.begin(), bytes.end(), access.bytes().begin());
    return array;
}

Bytes bytesOf(SAFEARRAY* array)
{
    if (!array)
        return {};
    const winplat::SafeArrayAccess access(array);
    return Bytes(access.bytes().begin(), access.bytes().end());
}

// Counts the calls that did not give what they should; a thread reports
// through it, never through a fatal assertion.
struct Outcome {
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    void add(bool good) { ++(good ? done : failed); }
};

void signRounds(_ICDevice& device, int thread, int rounds, Outcome& outcome)
{
    const BStr password(kPassword);
    const BStr algorithm(kSha256WithRsa);
    for (int round = 0; round < rounds; ++round) {
        const Bytes data = messageOf(thread, round);
        winplat::SafeArrayPtr in = arrayOf(data);
        SAFEARRAY* input = in.get();
        winplat::SafeArrayPtr signature;
        LONG status = -1;
        const HRESULT hr = device.SignData(password.get(), &input, algorithm.get(), signature.put(), &status);
        outcome.add(hr == S_OK && status == 0 && signatureVerifies(data, bytesOf(signature.get())));
    }
}

void verifyRounds(_ICDevice& device, int rounds, Outcome& outcome)
{
    const BStr password(kPassword);
    for (int round = 0; round < rounds; ++round) {
        ComPtr<_ICCertificate> certificate;
        BSTR serial = nullptr;
        LONG status = -1;
        const HRESULT hr = device.VerifyCertificate(password.get(), 0, certificate.put(), &serial, &status);
        const BStr owned = BStr::adopt(serial);
        outcome.add(hr == S_OK && status == 0 && certificate && owned.get() != nullptr);
    }
}

BStr byteBstr(const Bytes& bytes)
{
    return BStr::adopt(SysAllocStringByteLen(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<UINT>(bytes.size())));
}

void signatrixRounds(_ICDevice& device, _ICLog* logger, int thread, int rounds, Outcome& outcome)
{
    auto pkcs7 = testsupport::createObject<_ICPKCS7>(u"Signatrix.clsPKCS7");
    if (!pkcs7 || pkcs7->putref_LogObject(logger) != S_OK || pkcs7->putref_CryptoDevice(&device) != S_OK) {
        outcome.add(false);
        return;
    }
    const BStr password(kPassword);
    for (int round = 0; round < rounds; ++round) {
        const Bytes data = messageOf(thread, round);
        BSTR signedMessage = nullptr;
        LONG status = -1;
        const bool put = pkcs7->put_Message(ECdf_BINARY, byteBstr(data).get()) == S_OK;
        const HRESULT hr = pkcs7->GetSignedMessage(password.get(), ECdf_BINARY, &signedMessage, &status);
        const BStr owned = BStr::adopt(signedMessage);
        const auto* bytes = reinterpret_cast<const unsigned char*>(owned.get());
        const Bytes der = owned.get() ? Bytes(bytes, bytes + SysStringByteLen(owned.get())) : Bytes();
        outcome.add(put && hr == S_OK && status == 0 && signedDataVerifies(der, data));
    }
}

// --- the log ----------------------------------------------------------------------------

// Every line of every log file in `folder`; a file that does not end with a
// line end gives its tail as a line of its own, which no check passes.
std::vector<std::string> logLines(const std::filesystem::path& folder)
{
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
    }
    return lines;
}

// A whole line of the logger: time, level, module, and the module's own text:
// its build line, or the module name, the open scopes and a message that ends
// in the source line.
bool isWholeLine(const std::string& line)
{
    static const std::regex shape(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t[13]\t(Cryptalon|Signatrix)\t\1)"
        R"(( \(Build:[^\t]+\)|(\[[A-Za-z0-9]+(:\d+)?\]\([A-Za-z_0-9]+\)\t)*[^\t\x00-\x08]*(\t[^\t\x00-\x08]*)*\t\(line:\d+\)))");
    return std::regex_match(line, shape);
}

// Whether every scope of `className` in the line is one object's: a shared
// scope stack would nest one thread's call in another's.
bool scopesOfOneObject(const std::string& line, const std::string& className)
{
    const std::string head = "[" + className + ":";
    std::string first;
    for (std::size_t at = line.find(head); at != std::string::npos; at = line.find(head, at + head.size())) {
        const std::size_t end = line.find(']', at);
        const std::string scope = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (first.empty())
            first = scope;
        else if (scope != first)
            return false;
    }
    return true;
}

// --- the cases -------------------------------------------------------------------------

enum class Work { sign, verifyCertificate, signatrix };
enum class Loggers { ownPerThread, oneShared };
enum class Devices { ownPerThread, oneShared };

struct HostCase {
    const char* name;
    Work work;
    int threads;
    int rounds;
    Loggers loggers;
    Devices devices;
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }

class HostThreads : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostThreads, EveryCallSucceedsAndTheLogHoldsWholeLines)
{
    const HostCase& c = GetParam();
    ASSERT_FALSE(keyMaterial().certificate.empty());
    testsupport::TempFolder logFolder;
    const Apartment apartment;
    const ComPtr<_ICLog> sharedLogger = c.loggers == Loggers::oneShared ? makeLogger(logFolder.path()) : nullptr;
    const ComPtr<_ICDevice> sharedDevice = c.devices == Devices::oneShared ? makeDevice(sharedLogger.get()) : nullptr;

    Outcome outcome;
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&, t] {
            const Apartment threadApartment;
            const ComPtr<_ICLog> logger = sharedLogger ? sharedLogger : makeLogger(logFolder.path());
            const ComPtr<_ICDevice> device = sharedDevice ? sharedDevice : makeDevice(logger.get());
            if (!device) {
                outcome.add(false);
                return;
            }
            switch (c.work) {
            case Work::sign: signRounds(*device.get(), t, c.rounds, outcome); break;
            case Work::verifyCertificate: verifyRounds(*device.get(), c.rounds, outcome); break;
            case Work::signatrix: signatrixRounds(*device.get(), logger.get(), t, c.rounds, outcome); break;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(outcome.failed.load(), 0);
    EXPECT_EQ(outcome.done.load(), c.threads * c.rounds);

    const std::vector<std::string> lines = logLines(logFolder.path());
    // Each call writes its begin and end at least.
    EXPECT_GE(lines.size(), static_cast<std::size_t>(2 * c.threads * c.rounds));
    int broken = 0;
    for (const std::string& line : lines) {
        // No object calls another object of its class here.
        if (isWholeLine(line) && scopesOfOneObject(line, "clsPKCS12Device") && scopesOfOneObject(line, "clsPKCS7"))
            continue;
        if (++broken <= 5)
            ADD_FAILURE() << "not a whole line of its own: " << line;
    }
    EXPECT_EQ(broken, 0);
}

const HostCase kHostCases[] = {
    {"SignOwnLoggers", Work::sign, 8, 50, Loggers::ownPerThread, Devices::ownPerThread},
    {"SignSharedLogger", Work::sign, 8, 50, Loggers::oneShared, Devices::ownPerThread},
    {"SignSharedDevice", Work::sign, 4, 50, Loggers::oneShared, Devices::oneShared},
    {"VerifyCertificate", Work::verifyCertificate, 4, 30, Loggers::ownPerThread, Devices::ownPerThread},
    {"Signatrix", Work::signatrix, 4, 30, Loggers::ownPerThread, Devices::ownPerThread},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostThreads, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
