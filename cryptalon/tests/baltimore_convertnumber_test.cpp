// clsBaltimore::ConvertNumber: integers of any size between bases 2 and 36.
#include <gtest/gtest.h>

#include <random>

#include "common/status_codes.h"
#include "keyvance/keyvance.h"
#include "support/com_values.h"
#include "support/server.h"
#include "winplat/text.h"

namespace cryptalon_test {
namespace {

class BaltimoreConvertNumber : public CryptalonTest {
protected:
    // ConvertNumber; the result in `output`, which starts as "previous".
    LONG convert(BSTR number, LONG baseIn, LONG baseOut)
    {
        // The result starts as "previous" and is handed to the call, so a refused input can be
        // seen to leave it in place.
        BSTR out = winplat::BStr(u"previous").release();
        LONG status = -1;
        // Uses EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that
        // returns a value. The status is still returned for the caller to check.
        EXPECT_EQ(helper->ConvertNumber(number, baseIn, &out, baseOut, &status), S_OK);
        output.reset(out);
        return status;
    }
    // Makes a BSTR from the narrow text, for the table-driven cases.
    LONG convert(std::string_view number, LONG baseIn, LONG baseOut)
    {
        return convert(textBstr(number).get(), baseIn, baseOut);
    }

    winplat::ComPtr<_ICCryptoHelper> helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    winplat::BStr output;
};

TEST_F(BaltimoreConvertNumber, Conversions)
{
    const struct {
        const char* in;
        LONG baseIn;
        LONG baseOut;
        const char* out;
    } cases[] = {
        {"FF", 16, 10, "255"},
        {"ff", 16, 10, "255"},
        {"-101", 2, 16, "-5"},
        {"0", 10, 2, "0"},
        {"-0", 10, 16, "0"},
        {"000123", 10, 10, "123"},
        {"0000", 16, 2, "0"},
        {"ZZ", 36, 10, "1295"},
        {"1295", 10, 36, "ZZ"},
        {"zz", 36, 36, "ZZ"},
        {"18446744073709551615", 10, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {"100000000000000000000000000000000", 16, 10, "340282366920938463463374607431768211456"},
        {"123456789ABCDEF0123456789ABCDEF0123456789", 16, 10, "1662864085140938409743844499106522448980869474185"},
        {"-HELLOWORLD0123456789ZZZZ", 36, 7, "-46536662013026201652650465502511160511132560"},
        {"-HELLOWORLD0123456789ZZZZ", 36, 16, "-82AAC149B73BB7F784D9AD694C959FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.in, c.baseIn, c.baseOut), 0) << c.in;
        EXPECT_EQ(utf8Of(output.get()), c.out) << c.in << " from " << c.baseIn << " to " << c.baseOut;
    }
}

TEST_F(BaltimoreConvertNumber, RoundTripsBetweenAllBases)
{
    // A fixed seed makes the numbers and bases the same on every run.
    std::mt19937 random(7);
    const std::string symbols = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (LONG base = 2; base <= 36; ++base) {
        std::string number(1 + random() % 60, '0');
        for (char& digit : number)
            digit = symbols[random() % static_cast<unsigned>(base)];
        // The first digit is drawn from 1 up to base-1. The converted result drops leading zeros,
        // so a number starting with 0 could not come back unchanged.
        number[0] = symbols[1 + random() % static_cast<unsigned>(base - 1)];  // no leading zero
        // The intermediate base is 2 plus a value from 0 to 34, so it covers the whole range 2 to
        // 36.
        const LONG other = 2 + static_cast<LONG>(random() % 35);
        ASSERT_EQ(convert(number, base, other), 0);
        const winplat::BStr converted = std::move(output);
        ASSERT_EQ(convert(converted.get(), other, base), 0);
        // The round trip is exact only because `symbols` uses upper-case letters, the same case
        // the output uses.
        EXPECT_EQ(utf8Of(output.get()), number) << "base " << base << " via " << other;
    }
}

TEST_F(BaltimoreConvertNumber, RefusedInputKeepsTheCallersString)
{
    const struct {
        const char* name;
        const char* in;
        LONG baseIn;
        LONG baseOut;
    } cases[] = {
        {"empty", "", 10, 16},
        {"base in 1", "1", 1, 10},
        {"base in 37", "1", 37, 10},
        {"base out 1", "1", 10, 1},
        {"base out 37", "1", 10, 37},
        {"digit not below the base", "12", 2, 10},
        {"letter beyond base 16", "FG", 16, 10},
        {"sign alone", "-", 10, 2},
        {"plus sign", "+5", 10, 2},
        {"blank", " 5", 10, 2},
        {"second minus", "--5", 10, 2},
        {"fraction", "1.5", 10, 2},
        {"non-ASCII letter", "\xC5\xA1", 36, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.in, c.baseIn, c.baseOut), ECer_BADARGUMENT) << c.name;
        EXPECT_EQ(output.view(), u"previous") << c.name;
    }
    // The cast selects the BSTR overload, so that a NULL NumberIn reaches the call directly.
    EXPECT_EQ(convert(static_cast<BSTR>(nullptr), 10, 16), ECer_BADARGUMENT);
    EXPECT_EQ(output.view(), u"previous");
}

TEST_F(BaltimoreConvertNumber, MissingPointers)
{
    const winplat::BStr number(u"10");
    BSTR out = nullptr;
    LONG status = -1;
    ModuleLog log(helper);
    // A NULL NumberOut gives E_POINTER, and `status` stays -1 because pVal is never written.
    EXPECT_EQ(helper->ConvertNumber(number.get(), 10, nullptr, 2, &status), E_POINTER);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(helper->ConvertNumber(number.get(), 10, &out, 2, nullptr), E_POINTER);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log.contains("\tparametr pVal je NULL\t"));
    // NumberOut is tested before pVal.
    log.clear();
    EXPECT_EQ(helper->ConvertNumber(number.get(), 10, nullptr, 2, nullptr), E_POINTER);
    EXPECT_TRUE(log.contains("\tparametr NumberOut je NULL\t"));
    EXPECT_FALSE(log.contains("pVal"));
}

TEST_F(BaltimoreConvertNumber, ErrorLines)
{
    const struct {
        const char* in;
        LONG baseIn;
        LONG baseOut;
        const char* line;
    } cases[] = {
        {"", 10, 10, "parametr NumberIn je prazdny retezec"},
        {"1", 1, 10, "parametr BaseIn mimo rozsah <2,36>"},
        {"1", 10, 37, "parametr BaseOut mimo rozsah <2,36>"},
        // The number is tested before the bases, BaseIn before BaseOut.
        {"", 0, 0, "parametr NumberIn je prazdny retezec"},
        {"1", 0, 99, "parametr BaseIn mimo rozsah <2,36>"},
    };
    ModuleLog log(helper);
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(convert(c.in, c.baseIn, c.baseOut), ECer_BADARGUMENT) << c.line;
        // The message must sit between a tab and "\t(line:". When several arguments are wrong,
        // only the first one checked is reported.
        EXPECT_TRUE(log.contains(std::string("\t") + c.line + "\t(line:")) << ::testing::PrintToString(log.texts());
    }
}

TEST_F(BaltimoreConvertNumber, LongNumbersAreBounded)
{
    // Sixty-four thousand digits convert; longer input is refused, not left to run.
    const std::string nines(65536, '9');
    // 65536 nines are accepted, but 65537 are refused. The test fixes the length limit at exactly
    // that boundary.
    ASSERT_EQ(convert(nines, 10, 36), 0);
    const winplat::BStr converted = std::move(output);
    ASSERT_EQ(convert(converted.get(), 36, 10), 0);
    EXPECT_EQ(utf8Of(output.get()), nines);
    EXPECT_EQ(convert(nines + "9", 10, 36), ECer_BADARGUMENT);
}

}  // namespace
}  // namespace cryptalon_test
