/*
 * Builds the certificate set of the session tests once per process and hands out paths into it. A
 * function-local static holds the result, so the first call makes or reuses the cached folder and
 * every later call returns the same object.
 */
#include "support/test_pki.h"

#include <memory>
#include <string>

#include "testsupport/fixture_cache.h"

namespace tftest {

namespace fs = std::filesystem;

const SessionPki& sessionPki()
{
    // Initialised on the first call only; the language makes this initialisation run once even
    // with several threads.
    static const std::unique_ptr<const SessionPki> pki = [] {
        auto made = std::make_unique<SessionPki>();
        made->folder = testsupport::cachedFolder("session-pki", [](const fs::path& folder) {
            const CertificateFiles ca = makeTestCa(folder, "TestCA", 1024);
            // complete becomes false as soon as the CA or any certificate comes back with an empty
            // DER path, and the lambda hands that result to cachedFolder.
            bool complete = !ca.der.empty();
            for (const CertificateRequest& request :
                 {CertificateRequest{.name = "user", .bits = 1024}, CertificateRequest{.name = "user2048"},
                  CertificateRequest{.name = "expired", .bits = 1024, .expired = true},
                  CertificateRequest{.name = "other", .bits = 1024}})
                complete = complete && !makeCertificate(folder, ca, request).der.empty();
            // Files of exactly 4096 and 4097 bytes of one repeated byte; only their lengths matter
            // to the tests.
            writeFile(folder / "4096.der", std::string(4096, '\x30'));
            writeFile(folder / "4097.der", std::string(4097, '\x30'));
            return complete;
        });
        // Looked up by the names used when making them, so each name must match a request above:
        // "other" for otherUser, "user2048" for user2048Files.
        made->ca = testsupport::certificateFiles(made->folder, "TestCA");
        made->user = testsupport::certificateFiles(made->folder, "user");
        made->expired = testsupport::certificateFiles(made->folder, "expired");
        made->otherUser = testsupport::certificateFiles(made->folder, "other");
        made->user2048Files = testsupport::certificateFiles(made->folder, "user2048");
        made->certificate4096 = made->folder / "4096.der";
        made->certificate4097 = made->folder / "4097.der";
        return made;
    }();
    return *pki;
}

}  // namespace tftest
