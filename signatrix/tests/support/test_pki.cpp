#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <memory>

namespace sxtest {

namespace {

namespace fs = std::filesystem;

std::string commandText(const std::vector<std::string>& args)
{
    std::string command = "openssl";
    for (const std::string& arg : args)
        command += " " + arg;
    return command;
}

bool writeDer(const fs::path& pem, const fs::path& der)
{
    return openssl({"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
}

fs::path makeRsaKey(const TempFolder& folder, const std::string& name, int bits)
{
    const fs::path key = folder.path() / (name + ".key");
    if (!openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits), "-out",
                  key.string()}))
        return {};
    return key;
}

}  // namespace

ProcessResult runOpenssl(const std::vector<std::string>& args, const std::string& input)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input);
}

bool openssl(const std::vector<std::string>& args)
{
    const ProcessResult result = runOpenssl(args);
    if (result.exitCode == 0)
        return true;
    ADD_FAILURE() << commandText(args) << ": " << result.out << result.err;
    return false;
}

CertificateFiles makeTestCa(const TempFolder& folder, const std::string& name, int bits)
{
    CertificateFiles ca{makeRsaKey(folder, name, bits), folder.path() / (name + ".der"),
                        folder.path() / (name + ".pem")};
    if (ca.key.empty() ||
        !openssl({"req", "-x509", "-new", "-key", ca.key.string(), "-subj", "/CN=" + name, "-days", "3650",
                  "-sha256", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign", "-out", ca.pem.string()}) ||
        !writeDer(ca.pem, ca.der))
        return {};
    return ca;
}

CertificateFiles makeCertificate(const TempFolder& folder, const CertificateFiles& issuer,
                                 const CertificateRequest& request)
{
    CertificateFiles made{makeRsaKey(folder, request.name, request.bits), folder.path() / (request.name + ".der"),
                          folder.path() / (request.name + ".pem")};
    const fs::path csr = folder.path() / (request.name + ".csr");
    if (made.key.empty() ||
        !openssl({"req", "-new", "-key", made.key.string(), "-subj", "/CN=" + request.name, "-out", csr.string()}))
        return {};
    std::vector<std::string> args{"x509",        "-req", "-in",       csr.string(), "-CA",   issuer.pem.string(),
                                  "-CAkey",      issuer.key.string(), "-set_serial", std::to_string(request.serial),
                                  "-days",       "365",  "-sha256",   "-out",       made.pem.string()};
    if (!request.version1) {
        const fs::path extensions = folder.path() / (request.name + ".ext");
        writeFile(extensions, "basicConstraints=critical,CA:FALSE\n"
                              "keyUsage=critical,digitalSignature,nonRepudiation\n"
                              "subjectKeyIdentifier=hash\n");
        args.insert(args.end(), {"-extfile", extensions.string()});
    }
    if (!openssl(args) || !writeDer(made.pem, made.der))
        return {};
    return made;
}

fs::path makeLegacyPkcs12(const TempFolder& folder, const CertificateFiles& certificate, const std::string& password,
                          const std::string& stem)
{
    const fs::path file = folder.path() / (stem + ".p12");
    if (!openssl({"pkcs12", "-export", "-legacy", "-in", certificate.pem.string(), "-inkey",
                  certificate.key.string(), "-name", stem, "-passout", "pass:" + password, "-out", file.string()}))
        return {};
    return file;
}

const TestPki& testPki()
{
    // Destroyed at the end of the program, which removes its folder.
    static const std::unique_ptr<const TestPki> pki = [] {
        auto made = std::make_unique<TestPki>();
        made->ca = makeTestCa(made->folder, "TestCA");
        made->user = makeCertificate(made->folder, made->ca, {"User", 2048, 0x1001, false});
        made->other = makeCertificate(made->folder, made->ca, {"Other", 2048, 0x1002, false});
        made->otherCa = makeTestCa(made->folder, "OtherCA");
        made->sameSerial = makeCertificate(made->folder, made->otherCa, {"SameSerial", 2048, 0x1001, false});
        made->version1 = makeCertificate(made->folder, made->ca, {"Version1", 2048, 0x1003, true});
        made->userPkcs12 = makeLegacyPkcs12(made->folder, made->user, kPkcs12Password);
        return made;
    }();
    return *pki;
}

bool signatureVerifies(const TempFolder& folder, const CertificateFiles& certificate, const std::string& digest,
                       const Bytes& data, const Bytes& signature)
{
    static int counter = 0;
    const std::string stem = "dgst-" + std::to_string(++counter);
    const fs::path key = folder.path() / (stem + ".pub");
    const fs::path in = folder.path() / (stem + ".in");
    const fs::path sig = folder.path() / (stem + ".sig");
    writeFile(in, data);
    writeFile(sig, signature);
    if (!openssl({"x509", "-in", certificate.pem.string(), "-pubkey", "-noout", "-out", key.string()}))
        return false;
    return runOpenssl({"dgst", "-" + digest, "-verify", key.string(), "-signature", sig.string(), in.string()})
               .exitCode == 0;
}

Bytes rsaSign(const TempFolder& folder, const CertificateFiles& signer, const std::string& digest, const Bytes& data)
{
    static int counter = 0;
    const std::string stem = "sign-" + std::to_string(++counter);
    const fs::path in = folder.path() / (stem + ".in");
    const fs::path out = folder.path() / (stem + ".sig");
    writeFile(in, data);
    if (!openssl({"dgst", "-" + digest, "-sign", signer.key.string(), "-out", out.string(), in.string()}))
        return {};
    return readBytes(out);
}

Bytes cmsSign(const TempFolder& folder, const CertificateFiles& signer, const Bytes& content, const std::string& digest,
              bool attributes, const std::vector<std::string>& extra)
{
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
    if (caPem.empty())
        args.push_back("-noverify");
    else
        args.insert(args.end(), {"-CAfile", caPem.string()});
    return runOpenssl(args);
}

std::string asn1Dump(const TempFolder& folder, const Bytes& der)
{
    const fs::path in = folder.path() / "dump.der";
    writeFile(in, der);
    const ProcessResult result = runOpenssl({"asn1parse", "-inform", "DER", "-i", "-in", in.string()});
    return result.out + result.err;
}

}  // namespace sxtest
