/*
 * Sets up a SoftHSM2 token store inside a test's folder and fills it by running softhsm2-util,
 * pkcs11-tool and openssl as child processes. The constructor writes the configuration and keeps
 * SOFTHSM2_CONF pointed at it through the ScopedEnv member, so tokens must be made and written
 * while the object lives. Every tool call goes through run(), which turns a non-zero exit into a
 * test failure and returns false, so steps chain with &&.
 */
#include "support/softhsm.h"

#include <gtest/gtest.h>

namespace tftest {

namespace {

// Runs argv without a shell; the command line is rebuilt as space-joined words only for the
// failure message, followed by the program's output and error text.
bool run(const std::vector<std::string>& argv)
{
    const ProcessResult result = runProgram(argv);
    if (result.exitCode == 0)
        return true;
    std::string command;
    for (const std::string& arg : argv)
        command += (command.empty() ? "" : " ") + arg;
    ADD_FAILURE() << command << ": " << result.out << result.err;
    return false;
}

}  // namespace

// configPath_ is declared before env_, so it is already set when env_ takes its string.
SoftHsm::SoftHsm(const TempFolder& folder)
    : configPath_(folder.path() / "softhsm2.conf"), env_("SOFTHSM2_CONF", configPath_.string())
{
    const std::filesystem::path tokens = folder.path() / "softhsm-tokens";
    // The token folder must exist before softhsm2-util writes a token into it.
    std::filesystem::create_directories(tokens);
    writeFile(configPath_, "directories.tokendir = " + tokens.string() +
                               "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
}

bool SoftHsm::available()
{
    // The tools are not run when the module file is missing; softhsm2-util must exit with 0, while
    // for pkcs11-tool any non-negative exit code counts.
    return std::filesystem::exists(kModulePath) && runProgram({"softhsm2-util", "--version"}).exitCode == 0 &&
           runProgram({"pkcs11-tool", "--version"}).exitCode >= 0;
}

bool SoftHsm::initToken(const std::string& label, const std::string& pin, const std::string& soPin)
{
    return run({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin, "--so-pin", soPin});
}

bool SoftHsm::writeObject(const std::string& tokenLabel, const std::string& pin, const std::filesystem::path& file,
                          const std::string& type, const std::string& idHex, const std::string& label)
{
    std::vector<std::string> argv{"pkcs11-tool", "--module", kModulePath, "--token-label", tokenLabel,
                                  "--login", "--pin", pin, "--write-object", file.string(),
                                  "--type", type, "--id", idHex};
    if (!label.empty())
        argv.insert(argv.end(), {"--label", label});
    return run(argv);
}

bool SoftHsm::writeCertificateWithKeys(const std::string& tokenLabel, const std::string& pin,
                                       const CertificateFiles& certificate, const std::string& idHex)
{
    // The exported public key goes beside the configuration, named after the key file's stem, e.g.
    // a key file user.pem gives user-public.der in the test's folder.
    const std::string publicKey =
        (configPath_.parent_path() / (certificate.key.stem().string() + "-public.der")).string();
    // Stops at the first failing step: a failed export writes no objects, and a failed certificate
    // write leaves both keys off the token.
    return run({"openssl", "pkey", "-in", certificate.key.string(), "-pubout", "-outform", "DER", "-out", publicKey}) &&
           writeObject(tokenLabel, pin, certificate.der, "cert", idHex) &&
           writeObject(tokenLabel, pin, certificate.key, "privkey", idHex) &&
           writeObject(tokenLabel, pin, publicKey, "pubkey", idHex);
}

}  // namespace tftest
