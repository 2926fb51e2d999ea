/*
 * Builds a throwaway PKI for tests by running the openssl command-line tool. It makes RSA keys, a
 * self-signed CA, certificates signed by an issuer with chosen extensions, serial and validity,
 * and legacy PKCS#12 files, and it signs data and checks signatures with openssl dgst. Each step
 * goes through openssl(), which marks the test failed with the command and its output when openssl
 * exits non-zero. The makers then return an empty path or an empty CertificateFiles, so the caller
 * can stop. Certificates are written as PEM and converted to DER beside it.
 */
#include "testsupport/test_pki.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "testsupport/files.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

std::string commandText(const std::vector<std::string>& args)
{
    std::string command = "openssl";
    // Words are joined with spaces and no quoting; the text is only for failure messages.
    for (const std::string& arg : args) command += " " + arg;
    return command;
}

bool writeDer(const fs::path& pem, const fs::path& der)
{
    return openssl({"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
}

std::string hexSerial(long serial)
{
    char text[32];
    // At least four upper-case hex digits, because openssl ca reads the serial file as hex: 0x1000
    // gives "1000".
    std::snprintf(text, sizeof text, "%04lX", serial);
    return text;
}

long nextSerial()
{
    // Serials count up from 0x1000, one per call within this process.
    static long serial = 0x1000;
    return serial++;
}

// A fresh `openssl ca` set-up of its own for one certificate (database,
// serial file), so that certificates of one issuer may be made from many
// test processes at once.
fs::path caConfig(const fs::path& db, long serial)
{
    // An empty index and a serial file that holds the next serial are all that openssl ca needs to
    // sign one certificate.
    fs::create_directories(db);
    writeFile(db / "index.txt", "");
    writeFile(db / "serial", hexSerial(serial) + "\n");
    const fs::path config = db / "ca.cnf";
    // The policy asks only for a commonName, and unique_subject = no lets the same subject be
    // signed again.
    writeFile(config, "[ca]\ndefault_ca = test\n[test]\n"
                      "database = " + (db / "index.txt").string() + "\n"
                      "new_certs_dir = " + db.string() + "\n"
                      "serial = " + (db / "serial").string() + "\n"
                      "default_md = sha256\npolicy = anything\nunique_subject = no\n"
                      "[anything]\ncommonName = supplied\n");
    return config;
}

std::string extensionsOf(const CertificateRequest& request)
{
    // A CA gets critical keyCertSign and cRLSign; a leaf gets request.keyUsage as given, without
    // the critical flag. basicConstraints is critical in both cases.
    std::string text = request.ca ? "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                  : "basicConstraints=critical,CA:FALSE\nkeyUsage=" + request.keyUsage + "\n";
    if (request.subjectKeyId) text += "subjectKeyIdentifier=hash\n";
    return text;
}

// folder/<stem>-<n>.<extension>: scratch files that never meet.
fs::path scratchFile(const fs::path& folder, const char* stem, const char* extension)
{
    // The counter is shared by all callers in the process, so scratch files in one folder never
    // share a name within a run.
    static int counter = 0;
    return folder / (std::string(stem) + "-" + std::to_string(++counter) + extension);
}

}  // namespace

std::vector<unsigned char> CertificateFiles::derBytes() const { return readBytes(der); }

ProcessResult runOpenssl(const std::vector<std::string>& args, std::string_view input)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input);
}

bool openssl(const std::vector<std::string>& args)
{
    const ProcessResult result = runOpenssl(args);
    // Only the exit code decides success; output is shown only on failure.
    if (result.exitCode == 0) return true;
    ADD_FAILURE() << commandText(args) << ": " << result.out << result.err;
    return false;
}

fs::path makeRsaKey(const fs::path& folder, const std::string& name, int bits)
{
    const fs::path key = folder / (name + ".key");
    if (!openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits), "-out",
                  key.string()}))
        return {};
    return key;
}

CertificateFiles certificateFiles(const fs::path& folder, const std::string& name)
{
    // Names only, nothing is created; the order is key, DER, then PEM.
    return {folder / (name + ".key"), folder / (name + ".der"), folder / (name + ".pem")};
}

CertificateFiles makeTestCa(const fs::path& folder, const std::string& name, int bits)
{
    const CertificateFiles ca = certificateFiles(folder, name);
    // The steps stop at the first failure, and files that earlier steps made are left in place.
    if (makeRsaKey(folder, name, bits).empty() ||
        !openssl({"req", "-x509", "-new", "-key", ca.key.string(), "-subj", "/CN=" + name, "-days", "3650",
                  "-sha256", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign", "-out", ca.pem.string()}) ||
        !writeDer(ca.pem, ca.der))
        return {};
    return ca;
}

CertificateFiles makeCertificate(const fs::path& folder, const CertificateFiles& issuer,
                                 const CertificateRequest& request)
{
    const CertificateFiles made = certificateFiles(folder, request.name);
    const fs::path csr = folder / (request.name + ".csr");
    if (makeRsaKey(folder, request.name, request.bits).empty() ||
        !openssl({"req", "-new", "-key", made.key.string(), "-subj", "/CN=" + request.name, "-out", csr.string()}))
        return {};
    const fs::path db = folder / (request.name + "-ca");
    // A request serial of 0 means take the next one from nextSerial.
    std::vector<std::string> args{"ca", "-batch", "-notext", "-config",
                                  caConfig(db, request.serial != 0 ? request.serial : nextSerial()).string(),
                                  "-cert", issuer.pem.string(), "-keyfile", issuer.key.string(), "-in", csr.string(),
                                  "-out", made.pem.string()};
    // Without an extension file `openssl ca` makes a version 1 certificate.
    if (!request.version1) {
        const fs::path extensions = db / "extensions";
        writeFile(extensions, extensionsOf(request));
        args.insert(args.end(), {"-extfile", extensions.string()});
    }
    // Expired certificates get a fixed validity window that lies wholly in the past.
    if (request.expired)
        args.insert(args.end(), {"-startdate", "20200101000000Z", "-enddate", "20210101000000Z"});
    else
        args.insert(args.end(), {"-days", std::to_string(request.days)});
    // DER is written only after signing succeeds.
    const bool signedOk = openssl(args) && writeDer(made.pem, made.der);
    std::error_code ignored;
    // The per-certificate database and the request are removed whether or not signing succeeded;
    // the key and PEM stay.
    fs::remove_all(db, ignored);
    fs::remove(csr, ignored);
    if (!signedOk) return {};
    return made;
}

fs::path makeLegacyPkcs12(const fs::path& folder, const CertificateFiles& certificate, const std::string& password,
                          const std::string& stem)
{
    const fs::path file = folder / (stem + ".p12");
    // -legacy makes openssl use its older PKCS#12 encryption algorithms instead of its current
    // defaults.
    if (!openssl({"pkcs12", "-export", "-legacy", "-in", certificate.pem.string(), "-inkey",
                  certificate.key.string(), "-name", stem, "-passout", "pass:" + password, "-out", file.string()}))
        return {};
    return file;
}

bool signatureVerifies(const fs::path& folder, const fs::path& certificate, std::string_view digest,
                       std::span<const unsigned char> data, std::span<const unsigned char> signature)
{
    const fs::path key = scratchFile(folder, "verify", ".pub");
    const fs::path in = scratchFile(folder, "verify", ".data");
    const fs::path sig = scratchFile(folder, "verify", ".sig");
    writeFile(in, std::string(data.begin(), data.end()));
    writeFile(sig, std::string(signature.begin(), signature.end()));
    // The public key is extracted from the certificate so that dgst can verify against it.
    if (!openssl({"x509", "-in", certificate.string(), "-pubkey", "-noout", "-out", key.string()})) return false;
    const ProcessResult verified = runOpenssl(
        {"dgst", "-" + std::string(digest), "-verify", key.string(), "-signature", sig.string(), in.string()});
    // Both a zero exit and the "Verified OK" text are required.
    return verified.exitCode == 0 && verified.out.find("Verified OK") != std::string::npos;
}

std::vector<unsigned char> rsaSign(const fs::path& folder, const fs::path& key, std::string_view digest,
                                   std::span<const unsigned char> data)
{
    const fs::path in = scratchFile(folder, "sign", ".data");
    const fs::path out = scratchFile(folder, "sign", ".sig");
    writeFile(in, std::string(data.begin(), data.end()));
    // On failure an empty vector comes back; the scratch files are left in the folder.
    if (!openssl({"dgst", "-" + std::string(digest), "-sign", key.string(), "-out", out.string(), in.string()}))
        return {};
    return readBytes(out);
}

}  // namespace testsupport
