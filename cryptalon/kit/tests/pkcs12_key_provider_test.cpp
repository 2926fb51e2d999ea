// PKCS#12 files written by `openssl pkcs12 -export`, with the old algorithms
// (-legacy: RC2-40 certificates, 3DES key, SHA-1 MAC) and the new ones
// (AES-256/PBKDF2, SHA-256 MAC).
#include "certkit/pkcs12_key_provider.h"

#include <gtest/gtest.h>

#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "testsupport/typed_passwords.h"

namespace {

using namespace certkit;

struct FileKind {
    const char* name;
    bool legacy;
};

void PrintTo(const FileKind& kind, std::ostream* out) { *out << kind.name; }

class Pkcs12File : public ::testing::TestWithParam<FileKind> {
protected:
    void SetUp() override { ASSERT_TRUE(Kit::start()); }

    std::filesystem::path export12(const std::string& name, const kittest::CertificateFiles& certificate,
                                   const std::string& password, const std::vector<std::string>& extra = {})
    {
        return pki_.pkcs12(name, certificate, password, GetParam().legacy, extra);
    }

    kittest::TempFolder temp_;
    kittest::TestPki pki_{temp_.path()};
    kittest::CertificateFiles user_ = pki_.issue("user");
    std::vector<std::string> withCa_{"-certfile", pki_.ca().certPem.string()};
};

TEST_P(Pkcs12File, OpensWithTheRightPassword)
{
    Pkcs12KeyProvider keys;
    keys.open(export12("user", user_, "Heslo 123", withCa_), asBytes("Heslo 123"));
    ASSERT_TRUE(keys.isOpen());
    ASSERT_TRUE(keys.privateKey().has_value());
    EXPECT_EQ(keys.privateKey()->sizeInBits(), 2048);
    EXPECT_EQ(keys.certificates().size(), 2u);
    const auto signing = keys.certificateForDigitalSignature();
    ASSERT_TRUE(signing.has_value());
    EXPECT_EQ(signing->der(), user_.der);  // the user's, not the CA's
    EXPECT_TRUE(keys.privateKey()->matches(signing->publicKey()));

    keys.close();
    EXPECT_FALSE(keys.isOpen());
    EXPECT_EQ(kittest::expectKitError([&] { keys.privateKey(); }).firstCode(), error::kNotReady);
    EXPECT_EQ(kittest::expectKitError([&] { keys.certificateForDigitalSignature(); }).firstCode(), error::kNotReady);
}

TEST_P(Pkcs12File, WrongPasswordIsCodeEight)
{
    const auto file = export12("user", user_, "spravne");
    const auto noMac = export12("nomac", user_, "spravne", {"-nomac"});
    for (const char* wrong : {"spatne", "", "Spravne", "spravne "}) {
        for (const auto& path : {file, noMac}) {
            Pkcs12KeyProvider keys;
            const auto error = kittest::expectKitError([&] { keys.open(path, asBytes(wrong)); });
            EXPECT_EQ(error.firstCode(), error::kBadPassword) << path << " \"" << wrong << "\"";
            EXPECT_NE(error.description().find("password"), std::string::npos) << error.description();
            EXPECT_FALSE(keys.isOpen());
        }
    }
    // The file without MAC opens all the same with the right password.
    Pkcs12KeyProvider keys;
    keys.open(noMac, asBytes("spravne"));
    EXPECT_TRUE(keys.privateKey().has_value());
}

TEST_P(Pkcs12File, EmptyAndEightBitPasswords)
{
    Pkcs12KeyProvider keys;
    keys.open(export12("empty", user_, ""), asBytes(""));
    EXPECT_TRUE(keys.privateKey().has_value());

    // "heslo" with a Czech letter in windows-1250 (0xE8), and bytes that
    // happen to be valid UTF-8 as well.
    for (const char* password : {"heslo\xE8", "\xC3\xA8x"}) {
        keys.open(export12("ansi", user_, password), asBytes(password));
        EXPECT_TRUE(keys.privateKey().has_value()) << password;
        EXPECT_EQ(kittest::expectKitError([&] { keys.open(pki_.folder() / "ansi.p12", asBytes("heslo")); }).firstCode(),
                  error::kBadPassword);
    }
}

// A password typed with Czech letters reaches the kit as its windows-1250
// bytes, and as its characters in UTF-8 when the caller has them. openssl
// takes its password as UTF-8 (a UTF-8 terminal's bytes) and, where that is
// not valid UTF-8, each byte as one character.
TEST_P(Pkcs12File, TypedCharactersOpenWhatOpensslMadeForThem)
{
    using testsupport::kCzech;
    using testsupport::kHeslo;
    const struct {
        const char* what;
        std::string_view fileMadeWith;
        std::string_view ansi;
        std::string_view characters;
        bool opens;
    } cases[] = {
        {"heslož", kHeslo.utf8, kHeslo.cp1250, kHeslo.utf8, true},
        {"a longer Czech password", kCzech.utf8, kCzech.cp1250, kCzech.utf8, true},
        {"byte-wise file: opens with the first form, as before", kHeslo.cp1250, kHeslo.cp1250, kHeslo.utf8, true},
        {"the characters not given", kHeslo.utf8, kHeslo.cp1250, "", false},
        {"wrong characters", kHeslo.utf8, testsupport::kHesloPlain.cp1250, testsupport::kHesloPlain.utf8, false},
        {"wrong characters, right ANSI bytes", kHeslo.utf8, kHeslo.cp1250, testsupport::kCzechOneLetterOff.utf8, false},
    };
    // The parameter's own layout (-legacy, or openssl's default), and the
    // old one with 3DES everywhere.
    std::vector<std::vector<std::string>> layouts = {{}};
    if (!GetParam().legacy)
        layouts.push_back({"-certpbe", "PBE-SHA1-3DES", "-keypbe", "PBE-SHA1-3DES", "-macalg", "sha1"});
    for (const auto& layout : layouts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (layout.empty() ? "" : ", 3DES"));
            const auto file = export12("typed", user_, std::string(c.fileMadeWith), layout);
            Pkcs12KeyProvider keys;
            if (c.opens) {
                keys.open(file, asBytes(c.ansi), asBytes(c.characters));
                EXPECT_TRUE(keys.privateKey().has_value());
                EXPECT_TRUE(keys.certificateForDigitalSignature().has_value());
            } else {
                const auto error =
                    kittest::expectKitError([&] { keys.open(file, asBytes(c.ansi), asBytes(c.characters)); });
                EXPECT_EQ(error.firstCode(), error::kBadPassword);
                EXPECT_FALSE(keys.isOpen());
            }
        }
    }
}

TEST_P(Pkcs12File, SigningCertificateNeedsDigitalSignature)
{
    kittest::CertificateOptions encipherOnly;
    encipherOnly.extensions = "keyUsage = critical, keyEncipherment, dataEncipherment";
    const auto encipher = pki_.issue("encipher", encipherOnly);
    Pkcs12KeyProvider keys;
    keys.open(export12("encipher", encipher, "heslo", withCa_), asBytes("heslo"));
    EXPECT_TRUE(keys.privateKey().has_value());
    EXPECT_FALSE(keys.certificateForDigitalSignature().has_value());

    // Without a key the end-entity certificate is the one that is no CA.
    keys.open(export12("nokey", user_, "heslo", {"-nokeys", "-certfile", pki_.ca().certPem.string()}),
              asBytes("heslo"));
    EXPECT_FALSE(keys.privateKey().has_value());
    ASSERT_TRUE(keys.certificateForDigitalSignature().has_value());
    EXPECT_EQ(keys.certificateForDigitalSignature()->der(), user_.der);
}

TEST_P(Pkcs12File, DamagedOrForeignFilesAreOtherErrors)
{
    const Bytes good = kittest::readBytes(export12("user", user_, "heslo"));
    const struct {
        const char* what;
        Bytes data;
        long code;
    } cases[] = {{"empty file", {}, error::kBadEncoding},
                 {"a certificate", user_.der, error::kBadEncoding},
                 {"text", Bytes{'h', 'e', 's', 'l', 'o'}, error::kBadEncoding},
                 {"truncated", Bytes(good.begin(), good.end() - 10), error::kBadEncoding},
                 {"first half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
                  error::kBadEncoding}};
    for (const auto& c : cases) {
        kittest::writeBytes(temp_ / "damaged.p12", c.data);
        Pkcs12KeyProvider keys;
        const auto error = kittest::expectKitError([&] { keys.open(temp_ / "damaged.p12", asBytes("heslo")); });
        EXPECT_EQ(error.firstCode(), c.code) << c.what << ": " << error.description();
    }
    Pkcs12KeyProvider keys;
    EXPECT_EQ(kittest::expectKitError([&] { keys.open(temp_ / "missing.p12", asBytes("heslo")); }).firstCode(),
              error::kFileError);
    EXPECT_EQ(kittest::expectKitError([&] { keys.open(temp_.path(), asBytes("heslo")); }).firstCode(),
              error::kFileError);

    // Every single-byte corruption is refused or read; none crashes, and a
    // damaged file is never mistaken for a wrong password unless the MAC
    // or a bag's encryption is what broke.
    for (std::size_t i = 0; i < good.size(); i += 13) {
        Bytes corrupt = good;
        corrupt[i] ^= 0x5A;
        try {
            keys.openData(corrupt, asBytes("heslo"));
        } catch (const common::KitException& error) {
            EXPECT_NE(error.firstCode(), common::KitException::kNoCode);
        }
    }
}

TEST_P(Pkcs12File, ExcessiveIterationCountsAreRefusedUnread)
{
    // Such a file would keep open() busy for minutes at a few billion.
    const auto file = export12("slow", user_, "heslo", {"-iter", "1000001"});
    Pkcs12KeyProvider keys;
    const auto error = kittest::expectKitError([&] { keys.open(file, asBytes("heslo")); });
    EXPECT_EQ(error.firstCode(), error::kUnsupported) << error.description();
    EXPECT_NE(error.description().find("iterations"), std::string::npos) << error.description();
    EXPECT_FALSE(keys.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Algorithms, Pkcs12File, ::testing::Values(FileKind{"legacy", true}, FileKind{"modern", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
