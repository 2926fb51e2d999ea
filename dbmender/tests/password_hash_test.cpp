// The runtime's generator and the password hash built on it.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "password_hash.h"
#include "program_settings.h"
#include "runtime_random.h"
#include "testsupport/environment.h"
#include "winplat/regkey.h"

namespace {

using namespace dbmender;

TEST(RuntimeRandom, SequenceFromTheStartState)
{
    // A new generator starts from a fixed state, so its first five draws are always these values.
    RuntimeRandom random;
    const float expected[] = {0.7055475f, 0.533424f, 0.5795186f, 0.2895625f, 0.301948f};
    for (float value : expected)
        EXPECT_FLOAT_EQ(random.Draw(), value);
}

TEST(RuntimeRandom, NegativeArgumentReseedsAndZeroRepeats)
{
    RuntimeRandom random;
    // A negative argument reseeds from the argument and draws. 0 repeats the last value, and a
    // positive argument draws the next one.
    EXPECT_FLOAT_EQ(random.Draw(-1.0f), 0.224007f);
    const float next = random.Draw();
    EXPECT_EQ(random.Draw(0.0f), next);
    EXPECT_NE(random.Draw(1.0f), next);
    // The same negative argument gives the same number whatever came before.
    RuntimeRandom other;
    other.Draw();
    other.Seed(42.0);
    EXPECT_EQ(other.Draw(-1.0f), random.Draw(-1.0f));
}

TEST(RuntimeRandom, SeedReplacesTheMiddleSixteenBits)
{
    RuntimeRandom random;
    ASSERT_EQ(random.state(), 0x50000u);
    // 1.0 is 0x3FF00000 00000000: 0x0000 XOR 0x3FF0.
    random.Seed(1.0);
    // Trace: 0x50000 becomes 0x3FF000. Bits 8 to 23 now hold 0x3FF0, and the low byte stays 0.
    EXPECT_EQ(random.state(), 0x3FF000u);
    // -2.5 is 0xC0040000 00000000: 0x0000 XOR 0xC004; the outer bytes stay.
    random.Draw();
    // Keeps the bits under mask 0xFF00FF from the state after a draw, so the check shows which
    // bits Seed(-2.5) leaves alone.
    const std::uint32_t outer = random.state() & 0xFF00FF;
    random.Seed(-2.5);
    EXPECT_EQ(random.state(), outer | 0xC00400u);
}

// Values of an independent implementation of the same steps.
TEST(HashPassword, KnownValues)
{
    // Fixed seed and pad, with empty input and non-ASCII letters included.
    EXPECT_EQ(HashPassword("Novak", "Heslo123", -1, "Tg5wPn3K:)"),
              "3A283BBB361054D9F299D425DA056342F41DBB73937E4FD719166C84F8EE326AF24C7A2D0AC80350F29E08BD0DAA7E0FE2E103F1"
              "187FA26B0FE06529");
    EXPECT_EQ(HashPassword("", "", -1, "Tg5wPn3K:)"),
              "09F1503901BC0624F7FAC06EF65680AD26069084B0CA1D8E309E5393BFE5C318D58BA97C1731676E5BAB48350BF7EDD76D2EDA27"
              "982861ECD9C4277F");
    EXPECT_EQ(HashPassword("Jiří", "Žluť", -12345, "Tg5wPn3K:)"),
              "4A2AA4B7D5A3D591CFC8DFCF999B5CBE85C8B2EDB3448E606F4F0FFD5D6980140244E63DE48720DF53F4E262CE5C436E9D0E1E06"
              "55143E0154085FF1");
}

TEST(HashPassword, CaseAndPadRules)
{
    const auto hash = [](std::string_view user, std::string_view password) {
        return HashPassword(user, password, -1, "Tg5wPn3K:)");
    };
    // Every hash is 120 uppercase hexadecimal characters.
    const std::string base = hash("Novak", "Heslo123");
    EXPECT_EQ(base.size(), 120u);
    EXPECT_EQ(base.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The user name is compared without regard to case, Czech letters included. The password keeps
    // its case.
    EXPECT_EQ(hash("NOVAK", "Heslo123"), base);
    EXPECT_EQ(hash("nOvAk", "Heslo123"), base);
    EXPECT_NE(hash("Novak", "heslo123"), base);
    EXPECT_EQ(hash("ŘEHOŘ", "x"), hash("řehoř", "x"));
    // Nothing but the pad.
    EXPECT_EQ(hash("", ""), hash("", "Tg5wPn3K:)"));
    // 12 characters need no pad.
    EXPECT_EQ(hash("ABCDEFGHIJKL", ""), hash("", "abcdefghijkl"));
    // 4 + 3 characters take the last 3 of the pad.
    EXPECT_EQ(hash("ABCD", "xyz"), hash("", "K:)abcdxyz"));
    // Another seed or pad gives another hash.
    EXPECT_NE(HashPassword("Novak", "Heslo123", -2, "Tg5wPn3K:)"), base);
    EXPECT_NE(HashPassword("", "", -1, "0123456789"), hash("", ""));
}

// Each test gets a fresh log capture and WinplatRootScope.
class GetHashPasswordTest : public ::testing::Test {
protected:
    dbmender_test::LogCapture log;
    testsupport::WinplatRootScope root;
};

TEST_F(GetHashPasswordTest, RepeatableAfterOtherDrawsAndNeverLogsItsArguments)
{
    const std::string first = GetHashPassword("Novak", "Heslo123");
    // Draws and a Seed on the process generator between the two calls leave the hash unchanged.
    ProcessRandom().Draw();
    ProcessRandom().Draw(-7.0f);
    ProcessRandom().Seed(123.0);
    EXPECT_EQ(GetHashPassword("Novak", "Heslo123"), first);
    EXPECT_EQ(first, HashPassword("Novak", "Heslo123", kDefaultHashSeed, kDefaultHashPad));

    // Exactly 7 lines. The creation lines are level 3, and neither the name nor the password
    // appears in any line.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 7u) << log.all();
    EXPECT_EQ(lines[1].text, "Dbmender[mdlCVDCrypto](GetHashPassword)\t");
    EXPECT_EQ(lines[2].text, "Dbmender[mdlCVDCrypto](GetHashPassword)\tPokus o vytvoreni hashe ");
    EXPECT_EQ(lines[2].level, 3);
    EXPECT_EQ(lines[3].text, "Dbmender[mdlCVDCrypto](GetHashPassword)\tHash vytvoren");
    EXPECT_EQ(lines[3].level, 3);
    EXPECT_EQ(log.all().find("Heslo123"), std::string::npos);
    EXPECT_EQ(log.all().find("Novak"), std::string::npos);
}

TEST_F(GetHashPasswordTest, SeedAndPadComeFromTheClientKey)
{
    winplat::RegKey key;
    ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tellaris\\corvanta", KEY_ALL_ACCESS, key),
              ERROR_SUCCESS);
    ASSERT_EQ(key.setString("HashSeed", "-12345"), ERROR_SUCCESS);
    // A string HashSeed is used as the seed.
    EXPECT_EQ(GetHashPassword("Jiří", "Žluť"), HashPassword("Jiří", "Žluť", -12345, kDefaultHashPad));
    // A DWORD value is read as signed, so 0xFFFFFFFD gives -3.
    ASSERT_EQ(key.setDword("HashSeed", static_cast<DWORD>(-3)), ERROR_SUCCESS);
    EXPECT_EQ(HashSeed(), -3);
    ASSERT_EQ(key.setString("HashPad", "0123456789"), ERROR_SUCCESS);
    EXPECT_EQ(GetHashPassword("", ""), HashPassword("", "", -3, "0123456789"));

    // Unusable values give the defaults and one error line without the value.
    const char* unusable[] = {"5", "0", "-40000", "abc", "-1x", ""};
    for (const char* text : unusable) {
        ASSERT_EQ(key.setString("HashSeed", text), ERROR_SUCCESS);
        EXPECT_EQ(HashSeed(), kDefaultHashSeed) << text;
    }
    ASSERT_EQ(key.setString("HashPad", ""), ERROR_SUCCESS);
    EXPECT_EQ(HashPad(), kDefaultHashPad);
    // The error line leaves out the rejected value, so "-40000" never reaches the log.
    EXPECT_NE(log.all().find("Nastaveni HashSeed je neplatne, pouzita vychozi hodnota"), std::string::npos);
    EXPECT_EQ(log.all().find("-40000"), std::string::npos);
}

}  // namespace
