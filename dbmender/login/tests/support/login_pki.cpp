/*
 * Gives the login tests a test PKI whose files are made once into a cached folder by running the
 * `openssl` command: a CA, then two users that the CA certifies. addUsers is used both when the
 * folder is filled and when the structs are built, so the names, identifiers and serial numbers
 * are the same on both paths. loginPki keeps the result in a function-local static.
 */
#include "login_pki.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/fixture_cache.h"
#include "testsupport/process.h"

namespace dbmender_test {

namespace {

namespace fs = std::filesystem;

void openssl(std::vector<std::string> args)
{
    // runChecked gets the whole command line, with the program name first.
    args.insert(args.begin(), "openssl");
    testsupport::runChecked(args);
}

// The files of user `name` in `folder`.
TestUser userFiles(const fs::path& folder, const std::string& name, const std::string& identifier,
                   const std::string& serialHex, const std::string& serialDecimal)
{
    return {folder / (name + ".key"), folder / (name + ".der"), folder / (name + ".p12"), identifier, serialHex,
            serialDecimal};
}

TestUser makeUser(const fs::path& folder, const std::string& name, const std::string& identifier,
                  const std::string& serialHex, const std::string& serialDecimal)
{
    TestUser user = userFiles(folder, name, identifier, serialHex, serialDecimal);
    const std::string csr = (folder / (name + ".csr")).string();
    const std::string pem = (folder / (name + ".pem")).string();
    const std::string extensions = (folder / (name + ".ext")).string();
    std::string text =
        "[ext]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n";
    // Only a non-empty identifier adds the identifier extension, so SerialUser's certificate has
    // none.
    if (!identifier.empty())
        text += "1.3.154.61829407.1.4.0=ASN1:SEQUENCE:uid\n[uid]\nid=UTF8String:" + identifier + "\n";
    testsupport::writeFile(extensions, text);

    openssl({"req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", user.key.string(), "-subj", "/CN=" + name,
             "-out", csr});
    // The certificate is signed by the CA made earlier in the same folder, so ca.pem and ca.key
    // must exist before any user is made.
    openssl({"x509", "-req", "-in", csr, "-CA", (folder / "ca.pem").string(), "-CAkey", (folder / "ca.key").string(),
             "-set_serial", "0x" + serialHex, "-days", "365", "-extfile", extensions, "-extensions", "ext", "-out",
             pem});
    openssl({"x509", "-in", pem, "-outform", "DER", "-out", user.der.string()});
    // The PKCS#12 file is built from the signed PEM certificate and the key from the request step,
    // with kP12Password as its password.
    openssl({"pkcs12", "-export", "-in", pem, "-inkey", user.key.string(), "-name", name, "-passout",
             std::string("pass:") + kP12Password, "-out", user.p12.string()});
    return user;
}

// The users, each as made by `make` (makeUser or userFiles) in `folder`.
template <class Make>
void addUsers(LoginPki& pki, const fs::path& folder, Make make)
{
    pki.withIdentifier = make(folder, "GlobalUser", kClientIdentifier, "0A1B2C3D4E", "43405557070");
    pki.withoutIdentifier = make(folder, "SerialUser", "", "7F00000001", "545460846593");
}

LoginPki* makePki()
{
    // Made once per build of the test program and shared by its runs; the
    // files are only read.
    auto* pki = new LoginPki;
    pki->folder = testsupport::cachedFolder("login-pki", [](const fs::path& folder) {
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (folder / "ca.key").string(), "-out",
                 (folder / "ca.pem").string(), "-subj", "/CN=Login Test CA", "-days", "3650", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        LoginPki made;
        addUsers(made, folder, makeUser);
        return true;
    });
    // An empty path from cachedFolder is treated as failure.
    if (pki->folder.empty()) throw std::runtime_error("the login test PKI could not be made");
    addUsers(*pki, pki->folder, userFiles);
    return pki;
}

}  // namespace

const LoginPki& loginPki()
{
    // If makePki throws, the static stays uninitialised and the next call tries again.
    static const std::unique_ptr<const LoginPki> pki(makePki());
    return *pki;
}

}  // namespace dbmender_test
