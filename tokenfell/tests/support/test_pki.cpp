#include "support/test_pki.h"

#include <gtest/gtest.h>

namespace tftest {

namespace {

namespace fs = std::filesystem;

bool openssl(const std::vector<std::string>& args)
{
    const ProcessResult result = runOpenssl(args);
    if (result.exitCode == 0)
        return true;
    std::string command = "openssl";
    for (const std::string& arg : args)
        command += " " + arg;
    ADD_FAILURE() << command << ": " << result.out << result.err;
    return false;
}

// PEM and DER of the same certificate.
bool writeDer(const fs::path& pem, const fs::path& der)
{
    return openssl({"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
}

// The signing set-up of an `openssl ca` run for `issuer`: its database in
// the folder "<issuer stem>-db" beside it, made at first use.
fs::path caConfig(const CertificateFiles& issuer)
{
    const fs::path db = issuer.key.parent_path() / (issuer.key.stem().string() + "-db");
    const fs::path config = db / "ca.cnf";
    if (fs::exists(config))
        return config;
    fs::create_directories(db);
    writeFile(db / "index.txt", {});
    writeFile(db / "serial", "1000\n");
    writeFile(config, "[ca]\ndefault_ca = tf\n[tf]\n"
                      "database = " + (db / "index.txt").string() + "\n"
                      "new_certs_dir = " + db.string() + "\n"
                      "serial = " + (db / "serial").string() + "\n"
                      "default_md = sha256\npolicy = anything\nunique_subject = no\n"
                      "[anything]\ncommonName = supplied\n");
    return config;
}

}  // namespace

ProcessResult runOpenssl(const std::vector<std::string>& args, const std::string& input)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input);
}

fs::path makeRsaKey(const TempFolder& folder, const std::string& name, int bits)
{
    const fs::path key = folder.path() / (name + ".key");
    if (!openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits), "-out",
                  key.string()}))
        return {};
    return key;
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
    CertificateFiles made{makeRsaKey(folder, request.name, request.bits),
                          folder.path() / (request.name + ".der"), folder.path() / (request.name + ".pem")};
    const fs::path csr = folder.path() / (request.name + ".csr");
    const fs::path extensions = folder.path() / (request.name + ".ext");
    writeFile(extensions, request.ca ? "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                     : "basicConstraints=critical,CA:FALSE\nkeyUsage=" + request.keyUsage + "\n");
    if (made.key.empty() ||
        !openssl({"req", "-new", "-key", made.key.string(), "-subj", "/CN=" + request.name, "-out", csr.string()}))
        return {};
    std::vector<std::string> args{"ca", "-batch", "-notext", "-config", caConfig(issuer).string(), "-cert",
                                  issuer.pem.string(), "-keyfile", issuer.key.string(), "-in", csr.string(),
                                  "-out", made.pem.string(), "-extfile", extensions.string()};
    if (request.expired) {
        args.insert(args.end(), {"-startdate", "20200101000000Z", "-enddate", "20210101000000Z"});
    } else {
        args.insert(args.end(), {"-days", std::to_string(request.days)});
    }
    if (!openssl(args) || !writeDer(made.pem, made.der))
        return {};
    return made;
}

std::vector<unsigned char> readBytes(const fs::path& path)
{
    const std::string content = readFile(path);
    return {content.begin(), content.end()};
}

}  // namespace tftest
