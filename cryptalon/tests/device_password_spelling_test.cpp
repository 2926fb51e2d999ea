// Key files whose password has Czech letters: every slot that reads the file
// opens it whether the tool that made it took the password's characters (as
// openssl and other current tools do) or each byte of its windows-1250 form
// as one character (as this system's own files were made); the login's
// reader and the signing one agree, and a wrong password stays refused.
#include <gtest/gtest.h>

#include "common/status_codes.h"
#include "device_fixture.h"
#include "testsupport/typed_passwords.h"

namespace device_test {
namespace {

using testsupport::kCzech;
using testsupport::kCzechOneLetterOff;
using testsupport::kHeslo;
using testsupport::kHesloPlain;

bool isLoginSlot(FileReader reader) { return reader != FileReader::certificateCount && reader != FileReader::signData; }

TEST_F(DeviceTest, PasswordsWithCzechLettersOpenFilesOfEitherSpelling)
{
    const struct {
        const char* what;
        KeyFile file;
        std::u16string_view typed;
        HRESULT login;    // get_Certificate, VerifyCertificate, GetCert, GetCertChain
        HRESULT signing;  // get_CertificateCount, SignData
    } cases[] = {
        {"openssl -legacy", KeyFile::czechLegacy, kCzech.characters, S_OK, S_OK},
        {"openssl -legacy, heslož", KeyFile::hesloLegacy, kHeslo.characters, S_OK, S_OK},
        {"byte-wise", KeyFile::czechByteWise, kCzech.characters, S_OK, S_OK},
        // The signing reader reads neither 3DES certificate parts nor PBES2:
        // the password opens them, the algorithms stop it.
        {"3DES certificate part", KeyFile::czechTripleDes, kCzech.characters, S_OK, ECer_UNEXPECTED},
        {"openssl's default", KeyFile::czechModern, kCzech.characters, S_OK, ECer_KITERROR},
        {"wrong password, -legacy", KeyFile::czechLegacy, kCzechOneLetterOff.characters, ECer_BADPASSWORD,
         ECer_BADPASSWORD},
        {"wrong password, heslož", KeyFile::hesloLegacy, kHesloPlain.characters, ECer_BADPASSWORD, ECer_BADPASSWORD},
        {"wrong password, byte-wise", KeyFile::czechByteWise, kCzechOneLetterOff.characters, ECer_BADPASSWORD,
         ECer_BADPASSWORD},
        {"wrong password, 3DES", KeyFile::czechTripleDes, kCzechOneLetterOff.characters, ECer_BADPASSWORD,
         ECer_BADPASSWORD},
        {"wrong password, default", KeyFile::czechModern, kCzechOneLetterOff.characters, ECer_BADPASSWORD,
         ECer_BADPASSWORD},
    };
    for (const auto& c : cases) {
        const Device device = makeDevice(keyFilePath(c.file));
        const winplat::BStr typed(c.typed);
        for (FileReader reader : kFileReaders) {
            SCOPED_TRACE(std::string(c.what) + ", " + nameOf(reader));
            EXPECT_EQ(outcomeOf(reader, device, typed.get()), isLoginSlot(reader) ? c.login : c.signing);
        }
    }
}

TEST_F(DeviceTest, FilesOpensslMadeWithCzechLettersSignAndCount)
{
    const Device device = makeDevice(keyFilePath(KeyFile::czechLegacy));
    const winplat::BStr typed(kCzech.characters);
    LONG count = -1;
    EXPECT_EQ(device.device->get_CertificateCount(typed.get(), &count), S_OK);
    EXPECT_EQ(count, 1);

    const Bytes data = cryptalon_test::bytesOf("Podepsano heslem s diakritikou");
    const winplat::SafeArrayPtr input = cryptalon_test::byteArray(data);
    SAFEARRAY* in = input.get();
    winplat::SafeArrayPtr signature;
    LONG status = -1;
    EXPECT_EQ(device.device->SignData(typed.get(), &in, cryptalon_test::textBstr("1.2.840.113549.1.1.11").get(),
                                      signature.put(), &status),
              S_OK);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(opensslVerifies(Identity::user, "sha256", data, cryptalon_test::arrayBytes(signature.get())));
}

}  // namespace
}  // namespace device_test
