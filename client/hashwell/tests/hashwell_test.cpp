// The hash component through COM: registered with regsvr into a private
// registry, created by ProgID, checked against python3's own arithmetic and
// SHA-256, and writing through the real logger without secrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "keyvance/outside.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace {

using winplat::BStr;

// One private registry root for the suite, kept until the servers have been freed in
// TearDownTestSuite.
std::unique_ptr<testsupport::WinplatRootScope> gRoot;

class HashwellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gRoot = std::make_unique<testsupport::WinplatRootScope>();
        ASSERT_EQ(testsupport::registerServer(testsupport::libraryPath("libhashwell.so")), "");
        ASSERT_EQ(testsupport::registerServer(testsupport::libraryPath("libqxlog.so")), "");
    }
    static void TearDownTestSuite()
    {
        CoFreeUnusedLibraries();
        gRoot.reset();
    }

    void SetUp() override
    {
        HRESULT hr = E_FAIL;
        // Creating the object by ProgID in every test also checks that registration wrote the
        // ProgID.
        crypto_ = testsupport::createObject<_ICCryptoUtil>(PROGID_HashwellCrypto, &hr);
        ASSERT_EQ(hr, S_OK);
    }

    // ConvertNumberBase with the status, the text in *result.
    LONG convert(std::u16string_view number, LONG baseIn, LONG baseOut, std::string* result)
    {
        BStr in(number);
        // Prefilled so a failing status can be checked to have left the value alone, and a success
        // checked to have freed it.
        BSTR out = BStr(u"untouched").release();  // a previous value the call must free or keep
        LONG status = -1;
        // The HRESULT is S_OK even for a bad number; the outcome of the conversion is the status.
        EXPECT_EQ(crypto_->ConvertNumberBase(in.get(), baseIn, &out, baseOut, &status), S_OK);
        *result = winplat::utf16ToUtf8(BStr::adopt(out).view());
        return status;
    }

    std::string hash(std::u16string_view user, std::u16string_view password)
    {
        BStr u(user), p(password), result;
        EXPECT_EQ(crypto_->HashPasswordOld(u.get(), p.get(), result.put()), S_OK);
        return winplat::utf16ToUtf8(result.view());
    }

    winplat::ComPtr<_ICCryptoUtil> crypto_;
};

// What python3 prints for each expression, one python3 run for all.
std::vector<std::string> python(const std::vector<std::string>& expressions)
{
    // hashlib is imported once for all expressions, and each expression prints one line from a
    // single python3 process.
    std::string program = "import hashlib\n";
    for (const std::string& expression : expressions) program += "print(" + expression + ")\n";
    std::istringstream out(testsupport::runChecked({"python3", "-c", program}));
    std::vector<std::string> lines;
    // Lines match expressions by position; callers check the count before indexing.
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

TEST_F(HashwellTest, ConvertsLongHexadecimalSerialsToDecimal)
{
    // 40 hex digits are 160 bits, far beyond any machine integer, so the result is checked against
    // python3's unbounded int.
    const std::string serial = "7F3A9C0012B4E5D6F7089A1B2C3D4E5F60718293";  // 40 digits
    ASSERT_EQ(serial.size(), 40u);
    const std::vector<std::string> expected =
        python({"int('" + serial + "', 16)", "format(123456789012345678901234567890, 'X')"});
    ASSERT_EQ(expected.size(), 2u);
    std::string decimal;
    EXPECT_EQ(convert(winplat::utf8ToUtf16(serial), 16, 10, &decimal), 0);
    EXPECT_EQ(decimal, expected[0]);

    // Blanks around the number and leading zeros disappear: " 00ff " gives "255".
    EXPECT_EQ(convert(u" 00ff ", 16, 10, &decimal), 0);
    EXPECT_EQ(decimal, "255");
    EXPECT_EQ(convert(u"0000", 16, 10, &decimal), 0);
    EXPECT_EQ(decimal, "0");
    // The other direction is checked against python3's upper-case 'X' format.
    EXPECT_EQ(convert(u"123456789012345678901234567890", 10, 16, &decimal), 0);
    EXPECT_EQ(decimal, expected[1]);
}

TEST_F(HashwellTest, BadNumbersGiveAStatusAndLeaveTheResultAlone)
{
    struct Case {
        std::u16string number;
        LONG baseIn;
        LONG baseOut;
        LONG status;
    };
    // 5000 digits exceed the 4096-digit cap, so this case expects status 4.
    const std::u16string tooLong(5000, u'F');
    // The cases cover empty or blank input (1), a sign, a "0x" prefix, an inner blank and a
    // non-ASCII letter (3), and bases 1 and 37 (2).
    for (const Case& c :
         {Case{u"", 16, 10, 1}, Case{u"   ", 16, 10, 1}, Case{u"12G4", 16, 10, 3}, Case{u"-1", 16, 10, 3},
          Case{u"0x1F", 16, 10, 3}, Case{u"1 2", 16, 10, 3}, Case{u"\u00E91", 16, 10, 3}, Case{u"12", 16, 1, 2},
          Case{u"12", 37, 10, 2}, Case{tooLong, 16, 10, 4}}) {
        std::string result;
        EXPECT_EQ(convert(c.number, c.baseIn, c.baseOut, &result), c.status) << winplat::utf16ToUtf8(c.number);
        EXPECT_EQ(result, "untouched");
    }
    LONG status = 0;
    // A NULL Result is refused outright, before the number is looked at.
    EXPECT_EQ(crypto_->ConvertNumberBase(nullptr, 16, nullptr, 10, &status), E_POINTER);
    BSTR result = nullptr;
    // A NULL number counts as empty and gives status 1; the NULL result is left as it was.
    EXPECT_EQ(crypto_->ConvertNumberBase(nullptr, 16, &result, 10, &status), S_OK);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(result, nullptr);
}

TEST_F(HashwellTest, OldHashIsSha256OfUserZeroPassword)
{
    const std::vector<std::string> digests =
        python({"hashlib.sha256('Nov\\u00e1k'.encode() + b'\\0' + b'heslo').hexdigest().upper()",
                "hashlib.sha256(b'\\0').hexdigest().upper()"});
    ASSERT_EQ(digests.size(), 2u);
    const std::string& expected = digests[0];
    EXPECT_EQ(hash(u"Nov\u00E1k", u"heslo"), expected);
    EXPECT_EQ(hash(u"Nov\u00E1k", u"heslo"), expected);  // repeatable
    EXPECT_NE(hash(u"NOV\u00C1K", u"heslo"), expected);  // the user id's case counts
    // Without the zero separator both pairs would hash the same bytes, "abc".
    EXPECT_NE(hash(u"ab", u"c"), hash(u"a", u"bc"));
    BStr nullResult;
    EXPECT_EQ(crypto_->HashPasswordOld(nullptr, nullptr, nullResult.put()), S_OK);
    EXPECT_EQ(winplat::utf16ToUtf8(nullResult.view()), digests[1]);
    EXPECT_EQ(crypto_->HashPasswordOld(nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(HashwellTest, WritesThroughTheLoggerWithoutSecrets)
{
    testsupport::TempFolder logFolder;
    winplat::ComPtr<_ICLog> logger;
    ASSERT_EQ(CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, logger.putVoid()), S_OK);
    BStr folder(winplat::utf8ToUtf16(logFolder.path().string()));
    ASSERT_EQ(logger->SetDirectory(folder.get()), S_OK);
    ASSERT_EQ(crypto_->SetLogger(logger.get()), S_OK);

    const std::string digest = hash(u"user", u"TopSecret1");
    std::string decimal;
    // 'z' is not a base-16 digit, so status 3 is returned and the failure line is logged.
    EXPECT_EQ(convert(u"zz", 16, 10, &decimal), 3);
    ASSERT_EQ(crypto_->SetLogger(nullptr), S_OK);

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder.path())) {
        log += testsupport::readFile(entry.path());
    }
    EXPECT_NE(log.find("Hashwell[clsCrypto:"), std::string::npos) << log;
    EXPECT_NE(log.find("(HashPasswordOld)"), std::string::npos);
    EXPECT_NE(log.find("prevod cisla selhal, stav 3"), std::string::npos);
    EXPECT_EQ(log.find("TopSecret1"), std::string::npos);
    // Neither the password nor the digest it produced may appear in any log line.
    EXPECT_EQ(log.find(digest), std::string::npos);
}

}  // namespace
