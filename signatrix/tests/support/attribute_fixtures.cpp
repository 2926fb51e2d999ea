/*
 * Runs the openssl command to make keys, certificates and CMS SignedData in a temporary folder,
 * and turns `openssl asn1parse` output into Asn1Element rows whose offsets and lengths cut
 * elements out of the DER bytes. asn1Parse reads a file, findElement picks a row from its result
 * by depth and type, and of or contentOf then slice the matching bytes out of that same file's
 * contents. The remaining helpers copy bytes between std::vector and Crypto++ queues and blocks.
 */
#include "support/attribute_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "testsupport/test_pki.h"

namespace sxtest {

CryptoPP::ByteQueue queueOf(const Bytes& bytes)
{
    CryptoPP::ByteQueue queue;
    queue.Put(bytes.data(), bytes.size());
    return queue;
}

CryptoPP::SecByteBlock blockOf(const Bytes& bytes) { return CryptoPP::SecByteBlock(bytes.data(), bytes.size()); }

Bytes bytesOf(const CryptoPP::BufferedTransformation& source)
{
    Bytes bytes(static_cast<std::size_t>(source.MaxRetrievable()));
    // Peek copies without consuming, so the source keeps its bytes and can stay const.
    source.Peek(bytes.data(), bytes.size());
    return bytes;
}

Bytes bytesOf(const CryptoPP::SecByteBlock& block) { return Bytes(block.begin(), block.end()); }

Bytes Asn1Element::of(const Bytes& der) const
{
    // The end is clamped to der's size, so a row that runs past the data yields only the bytes
    // that exist. For example, offset 4, header 2 and length 10 over 12 bytes give bytes 4 to 11.
    // An all-zero element gives an empty result.
    const std::size_t end = std::min(der.size(), offset + headerLength + length);
    return offset < end ? Bytes(der.begin() + static_cast<long>(offset), der.begin() + static_cast<long>(end))
                        : Bytes{};
}

Bytes Asn1Element::contentOf(const Bytes& der) const
{
    const Bytes whole = of(der);
    // If the clamped element is shorter than its header, the content is empty rather than a
    // reversed range.
    return whole.size() >= headerLength ? Bytes(whole.begin() + static_cast<long>(headerLength), whole.end()) : Bytes{};
}

std::vector<Asn1Element> asn1Parse(const std::string& derFile)
{
    // "  960:d=5  hl=3 l= 228 cons: cont [ 0 ]        "
    static const std::regex line(
        R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+|inf)\s+(cons|prim):\s*([^:]*?)\s*(?::(.*))?$)");
    std::vector<Asn1Element> elements;
    const ProcessResult parsed = testsupport::runOpenssl({"asn1parse", "-inform", "DER", "-in", derFile});
    // These are EXPECT rather than ASSERT checks, so a failed openssl run is recorded and parsing
    // continues on whatever openssl printed.
    EXPECT_EQ(parsed.exitCode, 0) << "openssl asn1parse: " << parsed.err;
    std::istringstream text(parsed.out);
    for (std::string row; std::getline(text, row);) {
        std::smatch match;
        // Lines that do not match, such as openssl's messages, are skipped.
        if (!std::regex_match(row, match, line)) continue;
        Asn1Element element;
        element.offset = std::stoul(match[1]);
        element.depth = std::stoi(match[2]);
        element.headerLength = std::stoul(match[3]);
        // An indefinite length is stored as 0, so of() then returns only the header.
        element.length = match[4] == "inf" ? 0 : std::stoul(match[4]);
        element.constructed = match[5] == "cons";
        element.type = match[6];
        // Primitive strings carry "[HEX DUMP]" before their value.
        if (const auto dump = element.type.find("[HEX DUMP]"); dump != std::string::npos)
            element.type = element.type.substr(0, element.type.find_last_not_of(' ', dump - 1) + 1);
        element.value = match[7];
        elements.push_back(element);
    }
    EXPECT_FALSE(elements.empty()) << "asn1parse listed nothing for " << derFile;
    return elements;
}

Asn1Element findElement(const std::vector<Asn1Element>& elements, int depth, const std::string& type, std::size_t from)
{
    for (std::size_t i = from; i < elements.size(); ++i) {
        if (elements[i].depth == depth && elements[i].type == type) return elements[i];
    }
    // On a miss the test is marked failed but keeps running, and the default element returned cuts
    // nothing out of any DER.
    ADD_FAILURE() << "no " << type << " at depth " << depth;
    return {};
}

TestSigner makeSigner(const TempFolder& folder, const std::string& name, const std::string& subject,
                      const std::string& serial, bool version1)
{
    TestSigner signer{folder.file(name + ".key"), folder.file(name + ".pem"), folder.file(name + ".cer"), {}};
    testsupport::openssl({"genrsa", "-out", signer.keyFile, "2048"});
    // The version-1 path makes a request and has `x509 -req` sign it with its own key; the other
    // path makes the certificate in one `req -x509` step.
    if (version1) {
        const std::string request = folder.file(name + ".csr");
        testsupport::openssl({"req", "-new", "-key", signer.keyFile, "-subj", subject, "-out", request});
        testsupport::openssl({"x509", "-req", "-in", request, "-signkey", signer.keyFile, "-set_serial", serial, "-days", "30",
                 "-out", signer.certFile});
    } else {
        testsupport::openssl({"req", "-x509", "-new", "-key", signer.keyFile, "-subj", subject, "-set_serial", serial, "-days", "30",
                 "-out", signer.certFile});
    }
    // Both paths end with a PEM certificate, which is converted here to DER and read back into
    // certDer.
    testsupport::openssl({"x509", "-in", signer.certFile, "-outform", "DER", "-out", signer.certDerFile});
    signer.certDer = readBytes(signer.certDerFile);
    return signer;
}

Bytes cmsSign(const TempFolder& folder, const std::string& name, const std::vector<TestSigner>& signers,
              const Bytes& content, const std::vector<std::string>& extraArgs)
{
    const std::string input = folder.file(name + ".in");
    const std::string output = folder.file(name + ".der");
    writeFile(input, content);
    // -nodetach puts the content inside the SignedData, and -binary keeps openssl from translating
    // line endings.
    std::vector<std::string> args{"cms", "-sign", "-binary", "-nodetach", "-outform",
                                  "DER", "-in",   input,     "-out",      output};
    // Signers are added in vector order, and the extra arguments come after all of them.
    for (const TestSigner& signer : signers)
        args.insert(args.end(), {"-signer", signer.certFile, "-inkey", signer.keyFile});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    testsupport::openssl(args);
    return readBytes(output);
}

}  // namespace sxtest
