// What the card device writes to the host's logger: the frame of each slot
// (scope, begin and end, line numbers, level), the build line, the library's
// error lines, and that no PIN reaches any line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "keyvance/enums.h"
#include "support/device_fixtures.h"

namespace {

using tftest::CardDevice;
using tftest::DeviceLog;
using tftest::VendorModule;
using ::testing::Contains;
using ::testing::HasSubstr;

// Each test builds its own vendor module and devices in this folder.
class DeviceLogging : public ::testing::Test {
protected:
    tftest::TempFolder temp;
};

// The instance number in a line's first scope "[clsPKCS11Device:<n>](".
int instanceOf(const std::string& line)
{
    // For example, "[clsPKCS11Device:7](get_State)\tbegin" gives 7; a line that does not start
    // with such a scope gives -1.
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"(^\[clsPKCS11Device:([0-9]+)\]\()")))
        return -1;
    return std::stoi(match[1]);
}

TEST_F(DeviceLogging, EachSlotWritesItsFrameInItsOwnScope)
{
    VendorModule vendor(temp, tftest::configWith({tftest::VendorSlot{}}));
    const CardDevice device;
    DeviceLog log(device);
    // get_State is the only slot called while the recorder is attached, so every recorded line
    // belongs to it.
    ASSERT_EQ(device.state(), ECds_READY);

    // These texts lack the "Tokenfell" prefix and the "\t(line:N)" suffix that the raw lines
    // carry, as the checks below show by comparing both forms.
    const std::vector<std::string> lines = log.linesOf("Tokenfell");
    ASSERT_FALSE(lines.empty());
    const int instance = instanceOf(lines.front());
    // Instance numbers start above zero; -1 would mean the first line had no scope.
    ASSERT_GT(instance, 0);
    const std::string scope = "[clsPKCS11Device:" + std::to_string(instance) + "](get_State)\t";
    EXPECT_EQ(lines.front(), scope + "begin");
    EXPECT_EQ(lines.back(), scope + "end");
    EXPECT_THAT(lines, Contains(scope + "OK"));
    // A helper's scope is nested after the calling slot's scope on the same line.
    EXPECT_THAT(lines, Contains(scope + "[clsPKCS11Device:" + std::to_string(instance) +
                                "](CheckPKCS11Init)\tpokus o inicializaci DLL knihovny"));
    for (const auto& line : log.log().lines) {
        // Every line of the slot is written at level 3.
        EXPECT_EQ(line.level, 3) << line.text;
        EXPECT_TRUE(std::regex_search(line.text, std::regex("\t\\(line:[0-9]+\\)$"))) << line.text;
        // Every line of the slot is inside its scope.
        EXPECT_EQ(line.text.rfind("Tokenfell" + scope, 0), 0u) << line.text;
    }

    // The next slot opens its scope at the bottom again, and the next device
    // has the next number.
    log.clear();
    // The next device number is the previous one plus one only because no other device is created
    // in between.
    const CardDevice second(u"");
    LONG kind = 0;
    ASSERT_EQ(second.config()->get_DeviceType(&kind), S_OK);  // writes nothing
    EXPECT_TRUE(log.lines().empty());
    ASSERT_EQ(second.get(ECdp_PKCS11LANGUAGE).hr, S_OK);
    EXPECT_EQ(log.linesOf("Tokenfell"),
              (std::vector<std::string>{
                  "[clsPKCS11Device:" + std::to_string(instance + 1) + "](get_Param)\tbegin",
                  "[clsPKCS11Device:" + std::to_string(instance + 1) + "](get_Param)\tECdp_PKCS11LANGUAGE OK",
                  "[clsPKCS11Device:" + std::to_string(instance + 1) + "](get_Param)\tend"}));
}

TEST_F(DeviceLogging, SettingTheFirstLoggerWritesTheBuildLine)
{
    // The empty name means no library is loaded, so only the logger is exercised.
    const CardDevice device(u"");
    common::testing::RecordingLog log;
    ASSERT_EQ(device.config()->putref_LogObject(&log), S_OK);
    ASSERT_FALSE(log.lines.empty());
    // Level 1, unlike the slots' level 3. The text is a month abbreviation, a space-padded day, a
    // four-digit year and an hh:mm:ss time.
    EXPECT_EQ(log.lines.front().level, 1);
    EXPECT_TRUE(std::regex_match(log.lines.front().text,
                                 std::regex(R"(Tokenfell \(Build:[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9:]{8}\))")))
        << log.lines.front().text;
    EXPECT_EQ(log.registeredModules, std::vector<std::string>{"Tokenfell"});
    ASSERT_EQ(device.config()->putref_LogObject(nullptr), S_OK);
    // Setting a null logger gives back the device's reference, leaving only the recorder's own.
    EXPECT_EQ(log.references, 1u);
}

TEST_F(DeviceLogging, NoPinEverReachesTheLog)
{
    // A PIN chosen so that any occurrence of its digits in a line can only be the PIN.
    tftest::VendorSlot card = tftest::cardWith(tftest::devicePki().user);
    card.pin = "735911";
    VendorModule vendor(temp, tftest::configWith({card}));
    const CardDevice device;
    DeviceLog log(device);
    EXPECT_EQ(device.verify(u"735911").status, 0);
    EXPECT_EQ(device.close().status, 0);  // ends the login, for SignData's own
    EXPECT_EQ(device.sign(u"735911", tftest::bytesOf("data")).status, 0);
    EXPECT_EQ(device.open(u"735911").status, 0);
    // A wrong PIN is checked too, so that failed logins do not log the PIN either.
    EXPECT_NE(device.open(u"482067").status, 0);
    ASSERT_FALSE(log.lines().empty());
    // Every recorded line from every slot is searched, not just the Tokenfell ones.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("735911"), std::string::npos) << line;
        EXPECT_EQ(line.find("482067"), std::string::npos) << line;
    }
}

TEST_F(DeviceLogging, ErrorLinesOfTheLibraryAppearInTheSlotsScope)
{
    tftest::VendorSlot card = tftest::cardWith(tftest::devicePki().user);
    VendorModule vendor(temp, tftest::configWith({card}));
    const CardDevice device;
    DeviceLog log(device);
    // The wrong PIN makes SignData fail with this status, compared as a LONG.
    EXPECT_EQ(device.sign(u"0000", tftest::bytesOf("data")).status, static_cast<LONG>(0x80041027));
    const std::vector<std::string> lines = log.linesOf("Tokenfell");
    // The library's error code is logged in decimal and hex, inside the scope of the helper that
    // opened the session.
    EXPECT_THAT(lines, Contains(HasSubstr("](OpenSession)\tCKR error:160 (0xa0)")));
    EXPECT_THAT(lines, Contains(HasSubstr("](OpenSession)\tnepodarilo se provest LOGIN - spatny PIN")));
    // SignData's own scope holds only its frame and one summary line; the details stay in the
    // helper's scope.
    EXPECT_THAT(log.messagesIn("](SignData)"),
                ::testing::ElementsAre("begin", "nepodarilo se otevrit session nebo login", "end"));
}

}  // namespace
