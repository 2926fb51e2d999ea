#include "fixtures.h"

#include <cryptopp/asn.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/queue.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace cqmtest {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- folders

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "cqmtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// ---------------------------------------------------------------- processes

namespace {

// Both ends of a pipe, closed when the object goes away.
class Pipe {
public:
    Pipe()
    {
        if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

private:
    static void closeFd(int& fd)
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
};

// The current environment with the given entries added or replaced.
std::vector<std::string> childEnvironment(const EnvList& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) result.emplace_back(text);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

std::string joinCommand(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
    return line;
}

// Feeds input to the child and collects its two output streams until both
// are closed.
void exchange(Pipe& in, Pipe& out, Pipe& err, std::string_view input, CommandResult& result)
{
    size_t written = 0;
    if (input.empty()) in.closeWrite();
    char buffer[65536];
    while (out.readEnd() >= 0 || err.readEnd() >= 0) {
        pollfd fds[3] = {{out.readEnd(), POLLIN, 0}, {err.readEnd(), POLLIN, 0}, {in.writeEnd(), POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (fds[2].revents != 0) {
            ssize_t n = write(in.writeEnd(), input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) in.closeWrite();
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.output : result.errors).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out : err).closeRead();
            }
        }
    }
    in.closeWrite();
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const EnvList& env, std::string_view input)
{
    if (argv.empty()) throw std::invalid_argument("runCommand: no program");
    // A child that exits before reading all its input must not kill the test
    // program with SIGPIPE; the write then just fails.
    static const bool sigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipeIgnored;
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.readEnd(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.writeEnd(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.writeEnd(), 2);

    std::vector<std::string> args(argv);
    std::vector<std::string> environment = childEnvironment(env);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(environment);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));

    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    CommandResult result;
    exchange(in, out, err, input, result);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string runChecked(const std::vector<std::string>& argv, const EnvList& env, std::string_view input)
{
    CommandResult result = runCommand(argv, env, input);
    if (result.exitCode != 0) {
        throw std::runtime_error(joinCommand(argv) + " failed (" + std::to_string(result.exitCode) +
                                 "): " + result.errors);
    }
    return result.output;
}

// ---------------------------------------------------------------- bytes

std::string readBytes(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

void writeBytes(const fs::path& file, std::string_view bytes)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot write " + file.string());
}

std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string fromHex(std::string_view hex)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hexadecimal: " + std::string(1, c));
    };
    std::string digits;
    for (char c : hex) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') digits += c;
    }
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hexadecimal digits");
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes += static_cast<char>(value(digits[i]) * 16 + value(digits[i + 1]));
    }
    return bytes;
}

// ---------------------------------------------------------------- credentials

namespace {

std::string randomSerial()
{
    std::random_device device;
    return std::to_string((static_cast<unsigned long long>(device()) << 16) | (device() & 0xFFFF));
}

// Adds the DER and public-key files of a credential whose key and
// certificate PEM files exist.
Credential completeCredential(const fs::path& dir, const std::string& name)
{
    Credential credential{dir / (name + ".key.pem"), dir / (name + ".cert.pem"), dir / (name + ".cert.der"),
                          dir / (name + ".pub.pem")};
    runChecked(
        {"openssl", "x509", "-in", credential.cert.string(), "-outform", "DER", "-out", credential.certDer.string()});
    runChecked({"openssl", "pkey", "-in", credential.key.string(), "-pubout", "-out", credential.pubKey.string()});
    return credential;
}

Credential selfSigned(const fs::path& dir, const std::string& name, const std::vector<std::string>& keyArgs)
{
    std::vector<std::string> argv = {"openssl",
                                     "req",
                                     "-x509",
                                     "-nodes",
                                     "-sha256",
                                     "-days",
                                     "3650",
                                     "-subj",
                                     "/CN=" + name,
                                     "-set_serial",
                                     randomSerial(),
                                     "-keyout",
                                     (dir / (name + ".key.pem")).string(),
                                     "-out",
                                     (dir / (name + ".cert.pem")).string()};
    argv.insert(argv.end(), keyArgs.begin(), keyArgs.end());
    runChecked(argv);
    return completeCredential(dir, name);
}

}  // namespace

Credential makeSelfSigned(const fs::path& dir, const std::string& name, int bits)
{
    return selfSigned(dir, name, {"-newkey", "rsa:" + std::to_string(bits)});
}

Credential makeSelfSignedEc(const fs::path& dir, const std::string& name, const std::string& curve)
{
    return selfSigned(dir, name, {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + curve});
}

Credential makeIssued(const fs::path& dir, const std::string& name, const Credential& issuer, int bits)
{
    const fs::path key = dir / (name + ".key.pem");
    const fs::path request = dir / (name + ".csr.pem");
    runChecked({"openssl", "req", "-new", "-nodes", "-newkey", "rsa:" + std::to_string(bits), "-subj", "/CN=" + name,
                "-keyout", key.string(), "-out", request.string()});
    runChecked({"openssl", "x509", "-req", "-sha256", "-days", "3650", "-in", request.string(), "-CA",
                issuer.cert.string(), "-CAkey", issuer.key.string(), "-set_serial", randomSerial(), "-out",
                (dir / (name + ".cert.pem")).string()});
    return completeCredential(dir, name);
}

std::string certificateSha1(const Credential& credential)
{
    std::string line =
        runChecked({"openssl", "x509", "-in", credential.cert.string(), "-noout", "-fingerprint", "-sha1"});
    std::string hex;
    for (char c : line.substr(line.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
    }
    return hex;
}

// ---------------------------------------------------------------- PKCS#12 files

namespace {

const char kPasswordVariable[] = "CQMTEST_PKCS12_PASSWORD";

void addOption(std::vector<std::string>& argv, const char* flag, const std::string& value)
{
    if (value.empty()) return;
    argv.push_back(flag);
    argv.push_back(value);
}

}  // namespace

void makePkcs12(const fs::path& out, const Credential& credential, const Pkcs12Options& options)
{
    std::vector<std::string> argv = {"openssl",
                                     "pkcs12",
                                     "-export",
                                     "-out",
                                     out.string(),
                                     "-in",
                                     credential.cert.string(),
                                     "-passout",
                                     std::string("env:") + kPasswordVariable};
    if (credential.key.empty()) {
        argv.push_back("-nokeys");
    } else {
        addOption(argv, "-inkey", credential.key.string());
    }
    if (options.legacy) argv.push_back("-legacy");
    addOption(argv, "-certpbe", options.certPbe);
    addOption(argv, "-keypbe", options.keyPbe);
    addOption(argv, "-macalg", options.macAlg);
    if (options.iterations > 0) addOption(argv, "-iter", std::to_string(options.iterations));
    if (options.noMac) argv.push_back("-nomac");
    addOption(argv, "-name", options.friendlyName);
    for (const auto& extra : options.extraCerts) addOption(argv, "-certfile", extra.string());
    runChecked(argv, {{kPasswordVariable, options.password}});
}

namespace {

const CryptoPP::OID kSha1Oid = CryptoPP::OID(1) + 3 + 14 + 3 + 2 + 26;
const CryptoPP::OID kDataOid = CryptoPP::OID(1) + 2 + 840 + 113549 + 1 + 7 + 1;

struct PfxParts {
    std::string safeParts;  // the content of the AuthenticatedSafe SEQUENCE
    std::string salt;
    unsigned iterations = 1;
};

std::string octetString(CryptoPP::BufferedTransformation& source)
{
    CryptoPP::SecByteBlock block;
    CryptoPP::BERDecodeOctetString(source, block);
    return std::string(reinterpret_cast<const char*>(block.data()), block.size());
}

PfxParts readPfx(const std::string& der)
{
    using namespace CryptoPP;
    PfxParts parts;
    StringSource source(der, true);
    BERSequenceDecoder pfx(source);
    word32 version = 0;
    BERDecodeUnsigned<word32>(pfx, version, INTEGER, 3, 3);
    std::string authSafe;
    {
        BERSequenceDecoder contentInfo(pfx);
        if (OID(contentInfo) != kDataOid) throw std::runtime_error("joinPkcs12: authSafe is not data");
        BERGeneralDecoder content(contentInfo, CONTEXT_SPECIFIC | CONSTRUCTED | 0);
        authSafe = octetString(content);
        content.MessageEnd();
        contentInfo.MessageEnd();
    }
    {
        BERSequenceDecoder macData(pfx);
        BERSequenceDecoder digestInfo(macData);
        BERSequenceDecoder algorithm(digestInfo);
        if (OID(algorithm) != kSha1Oid) throw std::runtime_error("joinPkcs12: the MAC is not SHA-1");
        algorithm.SkipAll();
        algorithm.MessageEnd();
        octetString(digestInfo);
        digestInfo.MessageEnd();
        parts.salt = octetString(macData);
        if (!macData.EndReached()) BERDecodeUnsigned<unsigned>(macData, parts.iterations);
        macData.MessageEnd();
    }
    pfx.MessageEnd();

    StringSource safeSource(authSafe, true);
    BERSequenceDecoder safe(safeSource);
    StringSink sink(parts.safeParts);
    safe.TransferTo(sink);
    safe.MessageEnd();
    return parts;
}

std::string sha1Mac(const std::string& data, const std::string& password, const PfxParts& parameters)
{
    using namespace CryptoPP;
    SecByteBlock bmpPassword(password.size() * 2 + 2);
    std::memset(bmpPassword.data(), 0, bmpPassword.size());
    for (size_t i = 0; i < password.size(); ++i) bmpPassword[2 * i + 1] = static_cast<byte>(password[i]);
    SecByteBlock key(SHA1::DIGESTSIZE);
    PKCS12_PBKDF<SHA1>().DeriveKey(key, key.size(), 3, bmpPassword, bmpPassword.size(),
                                   reinterpret_cast<const byte*>(parameters.salt.data()), parameters.salt.size(),
                                   parameters.iterations, 0);
    std::string mac;
    HMAC<SHA1> hmac(key, key.size());
    StringSource(data, true, new HashFilter(hmac, new StringSink(mac)));
    return mac;
}

void encodeOctetString(CryptoPP::BufferedTransformation& out, const std::string& bytes)
{
    CryptoPP::DEREncodeOctetString(out, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

}  // namespace

void joinPkcs12(const std::vector<fs::path>& inputs, const std::string& password, const fs::path& out)
{
    using namespace CryptoPP;
    if (inputs.empty()) throw std::invalid_argument("joinPkcs12: no input");
    PfxParts first;
    std::string joinedParts;
    for (const auto& input : inputs) {
        PfxParts parts = readPfx(readBytes(input));
        if (joinedParts.empty()) first = parts;
        joinedParts += parts.safeParts;
    }
    std::string authSafe;
    {
        StringSink sink(authSafe);
        DERSequenceEncoder safe(sink);
        safe.Put(reinterpret_cast<const byte*>(joinedParts.data()), joinedParts.size());
        safe.MessageEnd();
    }
    const std::string mac = sha1Mac(authSafe, password, first);

    std::string pfxBytes;
    StringSink sink(pfxBytes);
    DERSequenceEncoder pfx(sink);
    DEREncodeUnsigned<word32>(pfx, 3);
    {
        DERSequenceEncoder contentInfo(pfx);
        kDataOid.DEREncode(contentInfo);
        DERGeneralEncoder content(contentInfo, CONTEXT_SPECIFIC | CONSTRUCTED | 0);
        encodeOctetString(content, authSafe);
        content.MessageEnd();
        contentInfo.MessageEnd();
    }
    {
        DERSequenceEncoder macData(pfx);
        DERSequenceEncoder digestInfo(macData);
        DERSequenceEncoder algorithm(digestInfo);
        kSha1Oid.DEREncode(algorithm);
        DEREncodeNull(algorithm);
        algorithm.MessageEnd();
        encodeOctetString(digestInfo, mac);
        digestInfo.MessageEnd();
        encodeOctetString(macData, first.salt);
        DEREncodeUnsigned<word32>(macData, first.iterations);
        macData.MessageEnd();
    }
    pfx.MessageEnd();
    writeBytes(out, pfxBytes);
}

}  // namespace cqmtest
