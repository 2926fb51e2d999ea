/*
 * Builds a throwaway certificate authority in a given folder by running the openssl command-line
 * tool through runChecked. The constructor lays out the database that `openssl ca` needs (index,
 * serial, CRL number, config) and then makes the CA key and its self-signed certificate. issue and
 * selfSigned share makeKey, writeConfig and finish, so each certificate ends up as a key file, PEM
 * and DER files, and the DER bytes in memory. revoke and crl work on the same database, so a
 * revocation shows only in CRLs generated after it. Files are named after the caller's name, so
 * reusing a name overwrites the earlier files.
 */
#include "support/test_pki.h"

#include <ctime>
#include <fstream>

#include "support/test_support.h"

namespace kittest {

namespace {

// Common openssl config: [test_ca] points `openssl ca` at the folder's database files, the policy
// lets any subject through with commonName optional, and [req_name] is empty so subjects come only
// from -subj.
std::string baseConfig(const std::filesystem::path& folder)
{
    return "oid_section = test_oids\n"
           "[ test_oids ]\n"
           "certkitTest = 1.2.3.4.5\n"
           "[ ca ]\n"
           "default_ca = test_ca\n"
           "[ test_ca ]\n"
           "dir = " +
           folder.string() +
           "\n"
           "database = $dir/index.txt\n"
           "new_certs_dir = $dir/issued\n"
           "serial = $dir/serial\n"
           "crlnumber = $dir/crlnumber\n"
           "certificate = $dir/ca.pem\n"
           "private_key = $dir/ca.key\n"
           "default_md = sha256\n"
           "default_days = 365\n"
           "default_crl_days = 30\n"
           "policy = any_name\n"
           "unique_subject = no\n"
           "email_in_dn = yes\n"
           "[ any_name ]\n"
           "commonName = optional\n"
           "[ req ]\n"
           "distinguished_name = req_name\n"
           "string_mask = utf8only\n"
           "utf8 = yes\n"
           "[ req_name ]\n"
           "[ ca_extensions ]\n"
           "basicConstraints = critical, CA:true\n"
           "keyUsage = critical, keyCertSign, cRLSign\n"
           "subjectKeyIdentifier = hash\n";
}

}  // namespace

// Gives the UTC time as four-digit year, month, day, hour, minute and second followed by Z, 15
// characters, which fit the 32-byte buffer; a negative argument gives a time in the past, e.g.
// -3600 is one hour ago.
std::string generalizedTime(long long secondsFromNow)
{
    const std::time_t when = std::time(nullptr) + secondsFromNow;
    std::tm broken{};
    // gmtime_r is the POSIX reentrant form, so the broken-down time lives in the local struct and
    // not in a shared buffer.
    gmtime_r(&when, &broken);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &broken);
    return text;
}

TestPki::TestPki(std::filesystem::path folder) : folder_(std::move(folder))
{
    std::filesystem::create_directories(folder_ / "issued");
    writeText(folder_ / "index.txt", "");
    // Serials are hexadecimal, so with no serialHex the first issued certificate gets serial
    // 0x1000 and later ones count up from there.
    writeText(folder_ / "serial", "1000\n");
    // `openssl ca -gencrl` needs this file to number the CRLs it writes.
    writeText(folder_ / "crlnumber", "01\n");
    writeText(folder_ / "ca.cnf", baseConfig(folder_));
    runChecked({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                (folder_ / "ca.key").string()});
    runChecked({"openssl", "req", "-x509", "-new", "-key", (folder_ / "ca.key").string(), "-subj",
                "/CN=Certkit Test CA/O=Tellaris", "-days", "3650", "-config", (folder_ / "ca.cnf").string(),
                "-extensions", "ca_extensions", "-out", (folder_ / "ca.pem").string()});
    // The CA certificate goes through finish like the others, so ca() also carries the DER path
    // and bytes.
    ca_ = finish(folder_ / "ca.key", folder_ / "ca.pem");
}

std::filesystem::path TestPki::makeKey(const std::string& name, const CertificateOptions& options)
{
    const auto key = folder_ / (name + ".key");
    // Only the exact string "EC" gives a P-256 key; any other value gives RSA of keyBits.
    if (options.keyAlgorithm == "EC")
        runChecked(
            {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key.string()});
    else
        runChecked({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                    "rsa_keygen_bits:" + std::to_string(options.keyBits), "-out", key.string()});
    return key;
}

std::filesystem::path TestPki::writeConfig(const std::string& name, const CertificateOptions& options)
{
    const auto config = folder_ / (name + ".cnf");
    // Each certificate gets its own config: the shared base, a cert_extensions section holding
    // options.extensions, then extraSections, so extension lines can refer to sections defined
    // there.
    writeText(config,
              baseConfig(folder_) + "[ cert_extensions ]\n" + options.extensions + "\n" + options.extraSections + "\n");
    return config;
}

CertificateFiles TestPki::finish(const std::filesystem::path& key, const std::filesystem::path& pem)
{
    CertificateFiles files;
    files.key = key;
    files.certPem = pem;
    // The DER file sits beside the PEM with its extension swapped, e.g. user.pem gives user.der.
    files.certDer = std::filesystem::path(pem).replace_extension(".der");
    runChecked({"openssl", "x509", "-in", pem.string(), "-outform", "DER", "-out", files.certDer.string()});
    files.der = readBytes(files.certDer);
    return files;
}

CertificateFiles TestPki::issue(const std::string& name, const CertificateOptions& options)
{
    const auto key = makeKey(name, options);
    const auto config = writeConfig(name, options);
    const auto request = folder_ / (name + ".csr");
    runChecked({"openssl", "req", "-new", "-key", key.string(), "-subj", options.subject, "-utf8", "-multivalue-rdn",
                "-config", config.string(), "-out", request.string()});
    // The chosen serial is written into the shared serial file that `openssl ca` reads, so later
    // issues continue after it rather than from the earlier sequence.
    if (!options.serialHex.empty()) writeText(folder_ / "serial", options.serialHex + "\n");
    const auto pem = folder_ / (name + ".pem");
    std::vector<std::string> command{
        "openssl",       "ca",          "-batch",          "-notext",     "-utf8",           "-config",
        config.string(), "-extensions", "cert_extensions", "-preserveDN", "-multivalue-rdn", "-md",
        options.digest,  "-in",         request.string(),  "-out",        pem.string()};
    // An explicit end date wins: -days is passed only when endDate is empty, and without startDate
    // validity starts now.
    if (!options.startDate.empty()) command.insert(command.end(), {"-startdate", options.startDate});
    if (!options.endDate.empty())
        command.insert(command.end(), {"-enddate", options.endDate});
    else
        command.insert(command.end(), {"-days", std::to_string(options.days)});
    runChecked(command);
    return finish(key, pem);
}

CertificateFiles TestPki::selfSigned(const std::string& name, const CertificateOptions& options)
{
    const auto key = makeKey(name, options);
    const auto config = writeConfig(name, options);
    const auto pem = folder_ / (name + ".pem");
    std::vector<std::string> command{"openssl",
                                     "req",
                                     "-x509",
                                     "-new",
                                     "-key",
                                     key.string(),
                                     "-subj",
                                     options.subject,
                                     "-utf8",
                                     "-multivalue-rdn",
                                     "-days",
                                     std::to_string(options.days),
                                     "-config",
                                     config.string(),
                                     "-extensions",
                                     "cert_extensions",
                                     "-" + options.digest,
                                     "-out",
                                     pem.string()};
    // Here the serial goes straight to `openssl req` with a 0x prefix and the CA's serial file is
    // untouched; start and end dates are not used, only days.
    if (!options.serialHex.empty()) command.insert(command.end(), {"-set_serial", "0x" + options.serialHex});
    runChecked(command);
    return finish(key, pem);
}

void TestPki::revoke(const CertificateFiles& certificate)
{
    // The revocation is recorded in the CA database through ca.cnf, so only CRLs generated
    // afterwards list it.
    runChecked(
        {"openssl", "ca", "-batch", "-config", (folder_ / "ca.cnf").string(), "-revoke", certificate.certPem.string()});
}

std::filesystem::path TestPki::crl(const std::string& name, const std::string& lastUpdate,
                                   const std::string& nextUpdate)
{
    const auto pem = folder_ / (name + ".crl.pem");
    const auto der = folder_ / (name + ".crl");
    // Times are YYYYMMDDHHMMSSZ strings such as generalizedTime(-60) and generalizedTime(86400);
    // openssl writes PEM, which is then converted so the returned path is the DER CRL.
    runChecked({"openssl", "ca", "-batch", "-config", (folder_ / "ca.cnf").string(), "-gencrl", "-crl_lastupdate",
                lastUpdate, "-crl_nextupdate", nextUpdate, "-out", pem.string()});
    runChecked({"openssl", "crl", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
    return der;
}

std::filesystem::path TestPki::pkcs12(const std::string& name, const CertificateFiles& certificate,
                                      const std::string& password, bool legacy,
                                      const std::vector<std::string>& extraArguments)
{
    const auto file = folder_ / (name + ".p12");
    // The password goes on the command line as "pass:" plus its bytes unchanged, so an empty
    // password becomes just "pass:" and 8-bit bytes reach openssl as they are.
    std::vector<std::string> command{"openssl",
                                     "pkcs12",
                                     "-export",
                                     "-in",
                                     certificate.certPem.string(),
                                     "-inkey",
                                     certificate.key.string(),
                                     "-passout",
                                     "pass:" + password,
                                     "-out",
                                     file.string()};
    if (legacy) command.push_back("-legacy");
    // extraArguments come last, after -legacy when it is set.
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    runChecked(command);
    return file;
}

certkit::Bytes TestPki::sign(const CertificateFiles& signer, const std::string& digest, certkit::ByteView data)
{
    // The counter is static, so it is shared by every TestPki and gives each call new file names,
    // keeping earlier inputs and signatures from being overwritten.
    static int counter = 0;
    const auto input = folder_ / ("signed-" + std::to_string(++counter) + ".bin");
    const auto signature = folder_ / ("signature-" + std::to_string(counter) + ".bin");
    writeBytes(input, data);
    runChecked(
        {"openssl", "dgst", "-" + digest, "-sign", signer.key.string(), "-out", signature.string(), input.string()});
    return readBytes(signature);
}

}  // namespace kittest
