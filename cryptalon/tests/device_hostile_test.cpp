// What every slot of the PKCS#12 device that reads the key file does with a
// path or a password that cannot work: the same status from all six, no
// hang on a FIFO, no 100 MB read.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "common/status_codes.h"
#include "device_fixture.h"

namespace device_test {
namespace {

using cryptalon_test::textBstr;

// One hostile input: a label that prefixes every failure message, the path that goes into
// parameter 1 of the device's config, and the status each file reader must give for it.
struct FileSituation {
    const char* what;
    std::string path;
    HRESULT status;
};

// Every situation runs against each entry of kFileReaders on one device, so all six slots must
// agree on the status.
class HostileKeyFileTest : public DeviceTest {
protected:
    // Every slot that reads the file gives `status` for the situation.
    void expectEveryReader(const FileSituation& situation, BSTR passwordToUse)
    {
        const Device device = makeDevice();
        // The path is set through put_Param(1) after makeDevice(), so any string can be tried, the
        // empty one included; a refused put stops the helper before any reader runs.
        ASSERT_EQ(device.config->put_Param(1, textBstr(situation.path).get()), S_OK);
        for (FileReader reader : kFileReaders) {
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(outcomeOf(reader, device, passwordToUse), situation.status)
                << situation.what << ": " << nameOf(reader);
            // Timed for each reader separately. This 20-second bound is what fails a reader that
            // blocks on the FIFO or reads through the 100 MB file instead of refusing it.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
                << situation.what << ": " << nameOf(reader);
        }
    }
};

TEST_F(HostileKeyFileTest, PathsThatNameNoKeyFile)
{
    const std::string fifo = temp.file("fifo.p12");
    // Opening a FIFO for reading blocks while no writer has it open. A reader that opened this
    // path without first looking at the file type would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = temp.file("huge.p12");
    // The file starts as a valid key file and resize_file pads it with zero bytes to 100 * 1024 *
    // 1024 = 104857600 bytes. Because it expects ECer_FILEOPEN rather than a decode error, the
    // size has to be refused before any decoding.
    std::filesystem::copy_file(keyFilePath(KeyFile::legacy), huge);
    std::filesystem::resize_file(huge, 100u * 1024 * 1024);
    // The first four name nothing that can be opened and give ECer_FILENOTFOUND. The last four
    // name something that exists but is a folder, a FIFO, a device or too large, and give
    // ECer_FILEOPEN. With the embedded NUL, the valid legacy path followed by "\0x" must not open
    // the legacy file.
    const FileSituation situations[] = {
        {"no path", "", ECer_FILENOTFOUND},
        {"missing file", temp.file("missing.p12"), ECer_FILENOTFOUND},
        {"missing folder", temp.file("no/such/folder.p12"), ECer_FILENOTFOUND},
        {"embedded NUL", keyFilePath(KeyFile::legacy) + std::string(1, '\0') + "x", ECer_FILENOTFOUND},
        {"folder", temp.path().string(), ECer_FILEOPEN},
        {"FIFO", fifo, ECer_FILEOPEN},
        {"character device", "/dev/zero", ECer_FILEOPEN},
        {"100 MB", huge, ECer_FILEOPEN},
    };
    for (const auto& situation : situations)
        expectEveryReader(situation, password.get());
}

TEST_F(HostileKeyFileTest, FilesThatDoNotDecode)
{
    const std::string empty = temp.file("empty.p12");
    cryptalon_test::writeFile(empty, "");
    const std::string truncated = temp.file("truncated.p12");
    const std::string whole = cryptalon_test::readFile(keyFilePath(KeyFile::legacy));
    // Keeps the first half by integer division; a 3001-byte file would keep 1500 bytes. Each of
    // these files opens, so the failure is ECer_KITERROR from decoding, not a file error.
    cryptalon_test::writeFile(truncated, whole.substr(0, whole.size() / 2));
    const std::string certificate = temp.file("certificate.p12");
    // The ".p12" name does not make the certificate file decode; the content decides.
    std::filesystem::copy_file(certificateFile(Identity::user), certificate);
    const FileSituation situations[] = {
        {"empty file", empty, ECer_KITERROR},
        {"truncated", truncated, ECer_KITERROR},
        {"random bytes", garbageFile(temp, 4096), ECer_KITERROR},
        {"PEM certificate", certificate, ECer_KITERROR},
    };
    for (const auto& situation : situations)
        expectEveryReader(situation, password.get());
}

TEST_F(HostileKeyFileTest, PasswordsThatDoNotOpenTheFile)
{
    const winplat::BStr empty = textBstr("");
    // The right password followed by a NUL and "x", used only at the end of this test.
    const winplat::BStr truncatedAtNul = textBstr(std::string(kPassword) + std::string(1, '\0') + "x");
    for (KeyFile file : {KeyFile::legacy, KeyFile::modern}) {
        const FileSituation situation{"wrong password", keyFilePath(file), ECer_BADPASSWORD};
        expectEveryReader(situation, wrongPassword.get());
        // For both the legacy and the modern file, the wrong and the empty password must give
        // ECer_BADPASSWORD from every reader.
        expectEveryReader({"empty password", situation.path, ECer_BADPASSWORD}, empty.get());
    }
    // The password is a C string: what follows a NUL is not part of it.
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    // Only these two readers are checked. Each gets 0 because the text after the NUL is dropped,
    // leaving the right password.
    EXPECT_EQ(outcomeOf(FileReader::verifyCertificate, device, truncatedAtNul.get()), 0);
    EXPECT_EQ(outcomeOf(FileReader::signData, device, truncatedAtNul.get()), 0);
}

TEST_F(DeviceTest, HundredMegabytesAreSignedAsOnePiece)
{
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    // 104857600 bytes of 0x5A, passed to a single SignData call.
    const Bytes data(100u * 1024 * 1024, 0x5A);
    const winplat::SafeArrayPtr input = cryptalon_test::byteArray(data);
    SAFEARRAY* in = input.get();
    winplat::SafeArrayPtr signature;
    LONG status = -1;
    // The same OID the signing tests call kSha256WithRsa, so openssl checks the result with
    // "sha256".
    ASSERT_EQ(device.device->SignData(password.get(), &in, textBstr("1.2.840.113549.1.1.11").get(), signature.put(),
                                      &status),
              S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(opensslVerifies(Identity::user, "sha256", data, cryptalon_test::arrayBytes(signature.get())));
}

}  // namespace
}  // namespace device_test
