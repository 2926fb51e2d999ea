#include "login_pki.h"

#include <memory>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/process.h"

namespace dbmender_test {

namespace {

namespace fs = std::filesystem;

void openssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    testsupport::runChecked(args);
}

TestUser makeUser(const testsupport::TempFolder& folder, const std::string& name, const std::string& identifier,
                  const std::string& serialHex, const std::string& serialDecimal)
{
    TestUser user{folder / (name + ".key"), folder / (name + ".der"), folder / (name + ".p12"), identifier, serialHex,
                  serialDecimal};
    const std::string csr = folder.file(name + ".csr");
    const std::string pem = folder.file(name + ".pem");
    const std::string extensions = folder.file(name + ".ext");
    std::string text =
        "[ext]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n";
    if (!identifier.empty())
        text += "1.3.154.61829407.1.4.0=ASN1:SEQUENCE:uid\n[uid]\nid=UTF8String:" + identifier + "\n";
    testsupport::writeFile(extensions, text);

    openssl({"req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", user.key.string(), "-subj", "/CN=" + name,
             "-out", csr});
    openssl({"x509", "-req", "-in", csr, "-CA", folder.file("ca.pem"), "-CAkey", folder.file("ca.key"),
             "-set_serial", "0x" + serialHex, "-days", "365", "-extfile", extensions, "-extensions", "ext", "-out",
             pem});
    openssl({"x509", "-in", pem, "-outform", "DER", "-out", user.der.string()});
    openssl({"pkcs12", "-export", "-in", pem, "-inkey", user.key.string(), "-name", name, "-passout",
             std::string("pass:") + kP12Password, "-out", user.p12.string()});
    return user;
}

LoginPki* makePki()
{
    auto* pki = new LoginPki;
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", pki->folder.file("ca.key"), "-out",
             pki->folder.file("ca.pem"), "-subj", "/CN=Login Test CA", "-days", "3650", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    pki->withIdentifier = makeUser(pki->folder, "GlobalUser", kClientIdentifier, "0A1B2C3D4E", "43405557070");
    pki->withoutIdentifier = makeUser(pki->folder, "SerialUser", "", "7F00000001", "545460846593");
    return pki;
}

}  // namespace

const LoginPki& loginPki()
{
    // Kept for the whole test program; its folder goes when the program ends.
    static const std::unique_ptr<LoginPki> pki(makePki());
    return *pki;
}

}  // namespace dbmender_test
