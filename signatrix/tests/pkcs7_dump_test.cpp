// Debug dumps: with ECmp_SIGNLOGGING 1 the object writes the raw bytes of
// each step into "./log/" under the current directory, which it does not
// create.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "keyvance/enums.h"
#include "support/device_fixtures.h"
#include "support/pkcs7_fixtures.h"
#include "support/test_pki.h"

namespace sxtest {
namespace {

namespace fs = std::filesystem;

// Runs the test with a temporary folder as the current directory.
class DumpTest : public ::testing::Test {
protected:
    // Dumps go to "./log/" under the current directory, so each test runs in its own temporary
    // folder; TearDown restores the previous directory for later tests.
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(temp.path());
        // Every test here signs, so the device is attached before the test body runs.
        ASSERT_EQ(pkcs7->putref_CryptoDevice(device.dispatch()), S_OK);
    }
    void TearDown() override { fs::current_path(previous_); }

    // Writes ECmp_SIGNLOGGING; "1", the default argument, turns dumps on and "0" turns them off.
    void enableDumps(const char* value = "1")
    {
        ASSERT_EQ(pkcs7->put_Param(ECmp_SIGNLOGGING, bstr(value).get()), S_OK);
    }
    void add(LONG format, const Bytes& message)
    {
        LONG status = -1;
        // byteBstr carries the bytes as given; status 0 means the message went into the buffer.
        ASSERT_EQ(pkcs7->AddMessage(format, byteBstr(message).get(), &status), S_OK);
        ASSERT_EQ(status, 0);
    }
    void signBuffer()
    {
        LONG count = -1;
        LONG status = -1;
        // Signs the whole buffer with the password "pw"; status 0 is required, count is not
        // checked.
        ASSERT_EQ(pkcs7->SignMessages(bstr("pw").get(), bstr("").get(), &count, &status), S_OK);
        ASSERT_EQ(status, 0);
    }
    // Gives the file names in temp/log, and an empty set when the folder is missing, so a missing
    // folder and an empty one look alike.
    std::set<std::string> dumpedFiles() const
    {
        std::set<std::string> names;
        if (fs::is_directory(temp.path() / "log")) {
            for (const auto& entry : fs::directory_iterator(temp.path() / "log"))
                names.insert(entry.path().filename().string());
        }
        return names;
    }
    Bytes dumped(const std::string& name) const { return readBytes(temp.path() / "log" / name); }

    TempFolder temp;
    winplat::ComPtr<_ICPKCS7> pkcs7 = makePkcs7();
    SigningDevice device{testPki().user.derBytes()};

private:
    fs::path previous_;
};

TEST_F(DumpTest, SigningStepsAreDumped)
{
    // The test makes the folder itself because the object writes into it but does not create it.
    fs::create_directory(temp.path() / "log");
    enableDumps();
    BSTR value = nullptr;
    ASSERT_EQ(pkcs7->get_Param(ECmp_SIGNLOGGING, &value), S_OK);
    EXPECT_EQ(utf8Of(value), "1");
    SysFreeString(value);

    // HEX16 text "6100" as UTF-16 bytes: msg0 is the input as passed, msg1 the converted 61 00,
    // stored as 61 once its only zero, the last byte, is dropped.
    add(ECdf_HEX16, {'6', 0, '1', 0, '0', 0, '0', 0});  // converted: 61 00, stored: 61
    add(ECdf_BINARY, {0x02});
    // One batch with an 8-byte signature for each of the two buffered messages.
    device.signAnswer = [](const Bytes&) { return batchOf({Bytes(8, 0xA1), Bytes(8, 0xA2)}); };
    signBuffer();
    // msg0_idx_N holds message N as passed and msg1_idx_N as stored; for the binary 02 the two are
    // equal.
    EXPECT_EQ(dumped("msg0_idx_0.bin"), (Bytes{'6', 0, '1', 0, '0', 0, '0', 0}));
    EXPECT_EQ(dumped("msg1_idx_0.bin"), (Bytes{0x61}));
    EXPECT_EQ(dumped("msg0_idx_1.bin"), (Bytes{0x02}));
    EXPECT_EQ(dumped("msg1_idx_1.bin"), (Bytes{0x02}));
    // signBQdata is the batch handed to the device and signedBytes the device's answer.
    EXPECT_EQ(dumped("signBQdata.bin"), batchOf({{0x61}, {0x02}}));
    EXPECT_EQ(dumped("signedBytes.bin"), batchOf({Bytes(8, 0xA1), Bytes(8, 0xA2)}));
    for (LONG i = 0; i < 2; ++i) {
        BSTR out = nullptr;
        ASSERT_EQ(pkcs7->get_SignedMessage(i, ECdf_BINARY, &out), S_OK);
        // PKCS7_idx_N matches signed message N as get_SignedMessage returns it in binary.
        EXPECT_EQ(dumped("PKCS7_idx_" + std::to_string(i) + ".bin"), bstrBytesOf(out));
        SysFreeString(out);
    }

    // The single-message path overwrites signBQdata and signedBytes with its own raw message and
    // 4-byte signature, and writes its SignedData as PKCS7_idx_s.
    ASSERT_EQ(pkcs7->put_Message(ECdf_BINARY, byteBstr({0x07, 0x08}).get()), S_OK);
    device.signAnswer = [](const Bytes&) { return Bytes(4, 0xB0); };
    BSTR out = nullptr;
    LONG status = -1;
    ASSERT_EQ(pkcs7->GetSignedMessage(bstr("pw").get(), ECdf_BINARY, &out, &status), S_OK);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dumped("signBQdata.bin"), (Bytes{0x07, 0x08}));
    EXPECT_EQ(dumped("signedBytes.bin"), Bytes(4, 0xB0));
    EXPECT_EQ(dumped("PKCS7_idx_s.bin"), bstrBytesOf(out));
    SysFreeString(out);
}

TEST_F(DumpTest, NothingIsDumpedWhenOffOrWithoutTheFolder)
{
    fs::create_directory(temp.path() / "log");
    // Signs with dumps at their default, then turns them on and off before the next add, so only
    // the last value, 0, counts.
    add(ECdf_BINARY, {0x01});
    signBuffer();
    enableDumps("1");
    enableDumps("0");
    add(ECdf_BINARY, {0x02});
    // The folder exists, yet nothing was written into it.
    EXPECT_TRUE(dumpedFiles().empty());

    // With dumps on but no folder, signing works and no folder appears.
    fs::remove(temp.path() / "log");
    enableDumps("1");
    add(ECdf_BINARY, {0x03});
    LONG clearStatus = -1;
    // Clear empties the buffer, so only message 04 is signed next.
    ASSERT_EQ(pkcs7->Clear(&clearStatus), S_OK);
    add(ECdf_BINARY, {0x04});
    signBuffer();
    // With dumps on and no folder, signBuffer still gets status 0, and the object does not make
    // the folder.
    EXPECT_FALSE(fs::exists(temp.path() / "log"));
}

}  // namespace
}  // namespace sxtest
