// Test fixtures for the PKCS#7 structures, made with the openssl command at
// test time: an RSA key with a self-signed certificate (version 3, or
// version 1 without extensions), SignedData from `openssl cms -sign`, and the
// element table `openssl asn1parse` prints, to find and cut out elements of
// a DER file.
#pragma once

#include <cryptopp/queue.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/tools.h"

namespace sxtest {

// Bytes into Crypto++ containers and back (the source keeps its bytes).
CryptoPP::ByteQueue queueOf(const Bytes& bytes);
CryptoPP::SecByteBlock blockOf(const Bytes& bytes);
Bytes bytesOf(const CryptoPP::BufferedTransformation& source);
Bytes bytesOf(const CryptoPP::SecByteBlock& block);

// One line of `openssl asn1parse`: where an element starts, its header and
// content lengths, and what openssl says it is.
struct Asn1Element {
    std::size_t offset = 0;
    int depth = 0;
    std::size_t headerLength = 0;
    std::size_t length = 0;  // content length (definite lengths only)
    bool constructed = false;
    std::string type;   // "SEQUENCE", "SET", "OBJECT", "cont [ 0 ]", ...
    std::string value;  // the text after ":" (OID name, integer hex, ...)

    // The whole element (header and content) / its content, cut out of der.
    Bytes of(const Bytes& der) const;
    Bytes contentOf(const Bytes& der) const;
};

// The elements of a DER file, in the order openssl lists them.
std::vector<Asn1Element> asn1Parse(const std::string& derFile);

// The first element at `depth` with that type at or after `from` (an index
// into elements); fails the test and returns an empty element when none.
Asn1Element findElement(const std::vector<Asn1Element>& elements, int depth, const std::string& type,
                        std::size_t from = 0);

// A key and a self-signed certificate made by openssl in a folder.
struct TestSigner {
    std::string keyFile;   // PEM private key
    std::string certFile;  // PEM certificate
    std::string certDerFile;
    Bytes certDer;
};

// subject like "/CN=Signer/O=Test"; serial as openssl's -set_serial takes it.
// version1: a certificate without the version field (no extensions).
TestSigner makeSigner(const TempFolder& folder, const std::string& name, const std::string& subject,
                      const std::string& serial, bool version1 = false);

// `openssl cms -sign -binary -nodetach -outform DER` of content with each
// signer, plus extra arguments; the DER SignedData, written to
// folder/<name>.der as well. Fails the test when openssl fails.
Bytes cmsSign(const TempFolder& folder, const std::string& name, const std::vector<TestSigner>& signers,
              const Bytes& content, const std::vector<std::string>& extraArgs = {});

}  // namespace sxtest
