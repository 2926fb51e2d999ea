// A small certificate authority made with the openssl command in a test's
// temporary folder: keys, certificates (self-signed or issued, with chosen
// subject, key size, extensions, serial and validity), revocation, CRLs,
// PKCS#12 files and signatures.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "certkit/bytes.h"

namespace kittest {

struct CertificateFiles {
    std::filesystem::path key;      // PEM
    std::filesystem::path certPem;  // PEM
    std::filesystem::path certDer;  // DER
    certkit::Bytes der;
};

struct CertificateOptions {
    // openssl -subj form; "+" joins the attributes of one RDN. The attribute
    // type "certkitTest" is the OID 1.2.3.4.5, which the kit does not know.
    std::string subject = "/CN=Test User/O=Tellaris";
    std::string keyAlgorithm = "RSA";  // or "EC" (P-256)
    int keyBits = 2048;
    // Lines of the extension section (openssl x509v3_config syntax).
    std::string extensions = "keyUsage = critical, digitalSignature, nonRepudiation";
    // Further config sections the extension lines refer to.
    std::string extraSections;
    // Validity as YYYYMMDDHHMMSSZ; empty: from now for `days` days.
    std::string startDate;
    std::string endDate;
    int days = 365;
    // Serial number in hexadecimal; empty: the CA's next serial.
    std::string serialHex;
    std::string digest = "sha256";
};

class TestPki {
public:
    // Creates the CA (self-signed, 2048-bit RSA, "CN=Certkit Test CA").
    explicit TestPki(std::filesystem::path folder);

    const CertificateFiles& ca() const { return ca_; }
    const std::filesystem::path& folder() const { return folder_; }

    // A certificate issued by the CA.
    CertificateFiles issue(const std::string& name, const CertificateOptions& options = {});
    // A self-signed certificate with its own key (the CA has no part in it).
    CertificateFiles selfSigned(const std::string& name, const CertificateOptions& options = {});

    void revoke(const CertificateFiles& certificate);
    // A DER CRL of the CA with the given times (YYYYMMDDHHMMSSZ).
    std::filesystem::path crl(const std::string& name, const std::string& lastUpdate, const std::string& nextUpdate);

    // A PKCS#12 file of the certificate and its key (and `extraArguments`,
    // e.g. "-certfile", "-nokeys", "-nomac"), legacy or modern algorithms.
    std::filesystem::path pkcs12(const std::string& name, const CertificateFiles& certificate,
                                 const std::string& password, bool legacy,
                                 const std::vector<std::string>& extraArguments = {});

    // An RSA PKCS#1 v1.5 signature by `openssl dgst -<digest> -sign`.
    certkit::Bytes sign(const CertificateFiles& signer, const std::string& digest, certkit::ByteView data);

private:
    std::filesystem::path makeKey(const std::string& name, const CertificateOptions& options);
    std::filesystem::path writeConfig(const std::string& name, const CertificateOptions& options);
    CertificateFiles finish(const std::filesystem::path& key, const std::filesystem::path& pem);

    std::filesystem::path folder_;
    CertificateFiles ca_;
};

// Current UTC time shifted by `seconds`, as YYYYMMDDHHMMSSZ.
std::string generalizedTime(long long secondsFromNow);

}  // namespace kittest
