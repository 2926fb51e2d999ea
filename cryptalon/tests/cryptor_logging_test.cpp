// What the cryptors write to the module's logger: their scopes, the progress
// and error lines of a call in order, and never a session key.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cryptor_testing.h"
#include "keyvance/enums.h"

namespace {

using cryptalon_test::byteBstr;
using cryptalon_test::createObject;
using cryptalon_test::CryptalonTest;
using cryptalon_test::ModuleLog;
using cryptalon_test::textBstr;
using cryptor_test::callCryptor;
using cryptor_test::Direction;
using cryptor_test::lineWith;
using cryptor_test::scopeMessages;
using Messages = std::vector<std::string>;

class CryptorLoggingTest : public CryptalonTest {
protected:
    // Records a failed creation without aborting and returns the pointer anyway, as gtest allows
    // no ASSERT in a function that returns a value.
    static winplat::ComPtr<_ICSymmetricCryptor> newCryptor(const char16_t* progId)
    {
        auto cryptor = createObject<_ICSymmetricCryptor>(progId);
        EXPECT_TRUE(cryptor);
        return cryptor;
    }
};

// Whether a whole line matches `pattern`: the module name, the scopes, the
// message and the line suffix.
::testing::AssertionResult isLine(const std::string& line, const char* pattern)
{
    // regex_match needs the whole line to match, not just part of it; the pattern is compiled anew
    // on each call.
    if (std::regex_match(line, std::regex(pattern))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the line \"" << line << "\" does not match " << pattern;
}

// The key is given by the caller, so the session key is converted twice: first when it is read in
// before ciphering, then when it is written back out after DataOut.
TEST_F(CryptorLoggingTest, SymmetricEncryptWithACallerKey)
{
    auto cryptor = newCryptor(u"Cryptalon.clsSymmetricCryptor");
    ModuleLog log(cryptor);
    const winplat::BStr dataIn = byteBstr("plaintext");
    const auto call = callCryptor(cryptor.get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_HEX16,
                                  textBstr("0123456789ABCDEF"), ECdf_HEX16);
    ASSERT_EQ(call.status, 0);

    EXPECT_EQ(
        scopeMessages(log, "clsSymmetricCryptor", "EncryptSymmetric"),
        (Messages{"begin", "pokus o ConvertData - DataIn", "ConvertData OK", "pokus o ConvertData - SessionKeyOut",
                  "ConvertData OK", "ciphering...", "pokus o ConvertData - DataOut", "ConvertData OK",
                  "pokus o ConvertData - SessionKeyOut", "ConvertData OK", "end"}));
    // Layout of a line: module name, [class:object-id](method), a tab, the message, a tab, then
    // (line:N).
    EXPECT_TRUE(isLine(lineWith(log, "\tbegin"),
                       R"(Cryptalon\[clsSymmetricCryptor:\d+\]\(EncryptSymmetric\)\tbegin\t\(line:\d+\))"));
    // The call initialises the object again, in a scope of its own.
    EXPECT_TRUE(isLine(lineWith(log, "Init OK"), R"(Cryptalon\[clsSymmetricCryptor:(\d+)\]\(EncryptSymmetric\)\t)"
                                                 R"(\[clsSymmetricCryptor:\1\]\(Initialize\)\tInit OK\t\(line:\d+\))"));
    // The 16-character key must not appear anywhere in the captured log.
    EXPECT_FALSE(log.contains("0123456789ABCDEF")) << "the key is never logged";
}

TEST_F(CryptorLoggingTest, SymmetricDecryptWithoutKey)
{
    auto cryptor = newCryptor(u"Cryptalon.clsSymmetricCryptor");
    ModuleLog log(cryptor);
    // Exactly 8 bytes of binary input; no key is passed.
    const winplat::BStr dataIn = byteBstr("8 bytes!");
    const auto call =
        callCryptor(cryptor.get(), Direction::Decrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY, {}, ECdf_HEX16);
    // Any non-zero status will do; the test checks only the log.
    ASSERT_NE(call.status, 0);

    EXPECT_EQ(scopeMessages(log, "clsSymmetricCryptor", "DecryptSymmetric"),
              (Messages{"begin", "pokus o ConvertData - DataIn", "ConvertData OK", "Neni zadany parametr SessionKeyIn",
                        "end"}));
    // The missing-key line is logged in the DecryptSymmetric scope itself, not in a nested one.
    EXPECT_TRUE(isLine(lineWith(log, "Neni zadany"), R"(Cryptalon\[clsSymmetricCryptor:\d+\]\(DecryptSymmetric\)\t)"
                                                     R"(Neni zadany parametr SessionKeyIn\t\(line:\d+\))"));
}

TEST_F(CryptorLoggingTest, SymmetricIsInitialized)
{
    auto cryptor = newCryptor(u"Cryptalon.clsSymmetricCryptor");
    ModuleLog log(cryptor);
    // Sentinel; only the log is checked here, not the answer.
    SHORT answer = -1;
    ASSERT_EQ(cryptor->get_IsInitialized(&answer), S_OK);
    // A fresh object reports itself uninitialised, and the log records this.
    EXPECT_EQ(scopeMessages(log, "clsSymmetricCryptor", "get_IsInitialized"),
              (Messages{"begin", "componenta neni inicializovana", "end"}));
}

TEST_F(CryptorLoggingTest, ProtectDataSealsAndRefuses)
{
    auto cryptor = newCryptor(u"Cryptalon.clsCryptProtectData");
    ModuleLog log(cryptor);
    const winplat::BStr dataIn = byteBstr("plaintext");
    // Key format 0 with no key is accepted by this class.
    ASSERT_EQ(callCryptor(cryptor.get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY, {}, 0).status, 0);
    EXPECT_EQ(scopeMessages(log, "clsCryptProtectData", "EncryptSymmetric"),
              (Messages{"begin", "pokus o ConvertData - DataIn", "ConvertData OK", "CryptProtectData OK",
                        "pokus o ConvertData - DataOut", "ConvertData OK", "end"}));

    // Plaintext is not a protected blob, so decrypting it fails. The error line uses the same
    // "CryptProtectData" wording as the encrypt path's success line.
    ASSERT_NE(callCryptor(cryptor.get(), Direction::Decrypt, dataIn.get(), ECdf_BINARY, ECdf_BINARY, {}, 0).status, 0);
    EXPECT_EQ(scopeMessages(log, "clsCryptProtectData", "DecryptSymmetric"),
              (Messages{"begin", "pokus o ConvertData - DataIn", "ConvertData OK", "CryptProtectData Error", "end"}));
    EXPECT_TRUE(isLine(lineWith(log, "CryptProtectData Error"),
                       R"(Cryptalon\[clsCryptProtectData:\d+\]\(DecryptSymmetric\)\tCryptProtectData Error\t)"
                       R"(\(line:\d+\))"));
}

TEST_F(CryptorLoggingTest, ProtectDataInitializeWritesNothing)
{
    auto cryptor = newCryptor(u"Cryptalon.clsCryptProtectData");
    ModuleLog log(cryptor);
    LONG status = -1;
    SHORT answer = -1;
    ASSERT_EQ(cryptor->Initialize(&status), S_OK);
    ASSERT_EQ(cryptor->get_IsInitialized(&answer), S_OK);
    // Neither method of this class logs anything, not even begin and end lines.
    EXPECT_TRUE(log.texts().empty());
}

}  // namespace
