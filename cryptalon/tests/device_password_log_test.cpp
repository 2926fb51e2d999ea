// No PKCS#12 password reaches the log: every slot that opens the key file
// runs with the right and a wrong password while the host's real logger
// object lets every line through into its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <filesystem>

#include "device_fixture.h"
#include "keyvance/iclog.h"
#include "testsupport/build_paths.h"
#include "testsupport/files.h"
#include "winplat/text.h"

namespace device_test {
namespace {

class PasswordLogTest : public DeviceTest {
protected:
    // The logger server joins the program's registry once.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(testsupport::registerServer(testsupport::libraryPath("libqxlog.so")), "");
    }

    void SetUp() override
    {
        logger = cryptalon_test::createObject<_ICLog>(u"QXLog.clsLog");
        ASSERT_TRUE(logger);
        const winplat::BStr folder(winplat::utf8ToUtf16(temp.path().string()));
        ASSERT_EQ(logger->SetDirectory(folder.get()), S_OK);
        ASSERT_EQ(logger->SetLevel(std::numeric_limits<LONG>::max()), S_OK);  // nothing is too detailed to be written
    }

    // Everything the logger wrote, lower-cased.
    std::string loggedText() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            if (entry.path().extension() == ".log")
                all += testsupport::readFile(entry.path());
        std::transform(all.begin(), all.end(), all.begin(), [](unsigned char c) { return std::tolower(c); });
        return all;
    }

    winplat::ComPtr<_ICLog> logger;
};

TEST_F(PasswordLogTest, NoSlotWritesThePassword)
{
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    ASSERT_EQ(device.config->putref_LogObject(logger.get()), S_OK);
    for (FileReader reader : kFileReaders) {
        SCOPED_TRACE(nameOf(reader));
        EXPECT_EQ(outcomeOf(reader, device, password.get()), S_OK);
        EXPECT_NE(outcomeOf(reader, device, wrongPassword.get()), S_OK);
    }
    ASSERT_EQ(device.config->putref_LogObject(nullptr), S_OK);

    const std::string logged = loggedText();
    EXPECT_NE(logged.find("\tcryptalon\t"), std::string::npos) << "the slots wrote their lines";
    // The two passwords differ in case only; neither appears in any form.
    EXPECT_EQ(logged.find("heslo-123"), std::string::npos);
    EXPECT_EQ(logged.find(std::string("h\0e\0s\0l\0o\0", 10)), std::string::npos) << "as UTF-16";
}

}  // namespace
}  // namespace device_test
