/*
 * Builds the shared test PKI once per program run and wraps the openssl command line for CMS
 * signing, CMS verification and ASN.1 dumps. testPki() has cachedFolder fill a folder with two
 * CAs, four certificates and a PKCS#12 of the user, then reads every file back by name. The CMS
 * helpers write their input into the caller's TempFolder and run openssl on it.
 */
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <memory>

#include "testsupport/fixture_cache.h"

namespace sxtest {

namespace fs = std::filesystem;

const TestPki& testPki()
{
    // A function-local static, so the build runs on the first call only and every later call
    // returns the same object.
    static const std::unique_ptr<const TestPki> pki = [] {
        auto made = std::make_unique<TestPki>();
        made->folder = testsupport::cachedFolder("pki", [](const fs::path& folder) {
            const CertificateFiles ca = makeTestCa(folder, "TestCA");
            const CertificateFiles otherCa = makeTestCa(folder, "OtherCA");
            const CertificateFiles user =
                makeCertificate(folder, ca, {.name = "User", .serial = 0x1001, .subjectKeyId = true});
            // The && chain stops at the first failure, skips the files after it and returns false
            // to cachedFolder. SameSerial repeats User's serial 0x1001 under the other CA, and
            // Version1 is the only certificate made without a subject key id.
            return !ca.der.empty() && !otherCa.der.empty() && !user.der.empty() &&
                   !makeCertificate(folder, ca, {.name = "Other", .serial = 0x1002, .subjectKeyId = true})
                        .der.empty() &&
                   !makeCertificate(folder, otherCa, {.name = "SameSerial", .serial = 0x1001, .subjectKeyId = true})
                        .der.empty() &&
                   !makeCertificate(folder, ca, {.name = "Version1", .serial = 0x1003, .version1 = true})
                        .der.empty() &&
                   !makeLegacyPkcs12(folder, user, kPkcs12Password).empty();
        });
        // Files are looked up by name whatever the builder returned.
        made->ca = testsupport::certificateFiles(made->folder, "TestCA");
        made->user = testsupport::certificateFiles(made->folder, "User");
        made->other = testsupport::certificateFiles(made->folder, "Other");
        made->otherCa = testsupport::certificateFiles(made->folder, "OtherCA");
        made->sameSerial = testsupport::certificateFiles(made->folder, "SameSerial");
        made->version1 = testsupport::certificateFiles(made->folder, "Version1");
        made->userPkcs12 = made->folder / "user.p12";
        return made;
    }();
    return *pki;
}

Bytes cmsSign(const TempFolder& folder, const CertificateFiles& signer, const Bytes& content, const std::string& digest,
              bool attributes, const std::vector<std::string>& extra)
{
    // A counter shared by all calls gives each call its own stem, so calls into one folder never
    // overwrite each other: the first writes cms-1.in and cms-1.p7.
    static int counter = 0;
    const std::string stem = "cms-" + std::to_string(++counter);
    const fs::path in = folder.path() / (stem + ".in");
    const fs::path out = folder.path() / (stem + ".p7");
    writeFile(in, content);
    std::vector<std::string> args{"cms",  "-sign",         "-binary",         "-outform", "DER",        "-nodetach",
                                  "-md",  digest,          "-signer",         signer.pem.string(), "-inkey",
                                  signer.key.string(),     "-in",             in.string(), "-out",  out.string()};
    if (!attributes)
        args.push_back("-noattr");
    args.insert(args.end(), extra.begin(), extra.end());
    // A failed openssl run gives empty bytes.
    if (!openssl(args))
        return {};
    return readBytes(out);
}

ProcessResult cmsVerify(const TempFolder& folder, const Bytes& der, const fs::path& caPem)
{
    static int counter = 0;
    const fs::path in = folder.path() / ("verify-" + std::to_string(++counter) + ".p7");
    writeFile(in, der);
    std::vector<std::string> args{"cms", "-verify", "-binary", "-inform", "DER", "-in", in.string()};
    // With no CA file, -noverify checks the signature without verifying the signer's certificate
    // chain.
    if (caPem.empty())
        args.push_back("-noverify");
    else
        args.insert(args.end(), {"-CAfile", caPem.string()});
    return runOpenssl(args);
}

std::string asn1Dump(const TempFolder& folder, const Bytes& der)
{
    // Every dump reuses dump.der in the folder, and stdout and stderr come back joined.
    const fs::path in = folder.path() / "dump.der";
    writeFile(in, der);
    const ProcessResult result = runOpenssl({"asn1parse", "-inform", "DER", "-i", "-in", in.string()});
    return result.out + result.err;
}

}  // namespace sxtest
