// Both cryptors against hostile callers: missing pointers, NULL and empty
// strings, formats they do not know, unreadable and unwritable files, and
// 100 MB of data. Each gets its status, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/status_codes.h"
#include "cryptor_testing.h"
#include "keyvance/enums.h"
#include "support/tools.h"

namespace {

using cryptalon_test::byteBstr;
using cryptalon_test::createObject;
using cryptalon_test::CryptalonTest;
using cryptalon_test::textBstr;
using cryptalon_test::utf8Of;
using cryptor_test::Bytes;
using cryptor_test::callCryptor;
using cryptor_test::Direction;
using cryptor_test::kUnwritten;
using winplat::BStr;

constexpr char16_t kSymmetric[] = u"Cryptalon.clsSymmetricCryptor";
constexpr char16_t kProtect[] = u"Cryptalon.clsCryptProtectData";

std::string classOf(const char16_t* progId)
{
    // Compares addresses, not text, so only the kSymmetric array itself maps to
    // "clsSymmetricCryptor"; any other pointer, even to an equal string, gives
    // "clsCryptProtectData".
    return progId == kSymmetric ? "clsSymmetricCryptor" : "clsCryptProtectData";
}

winplat::ComPtr<_ICSymmetricCryptor> newCryptor(const char16_t* progId)
{
    auto cryptor = createObject<_ICSymmetricCryptor>(progId);
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void, so a
    // failed creation is recorded and the empty pointer is still returned.
    EXPECT_TRUE(cryptor);
    return cryptor;
}

class CryptorHostileTest : public CryptalonTest {};

// ---------------------------------------------------------------------------
// Missing pointers: E_POINTER for the first missing one, in each class's
// order, with nothing written.

struct PointerCase {
    // Also names the generated test, through the instantiation's name lambda.
    const char* name;
    const char16_t* progId;
    Direction direction;
    // Each of these three flags says whether the matching out-pointer is passed; false passes
    // nullptr for it.
    bool dataOut;
    bool key;
    bool pVal;
    // The only log line expected between "begin" and "end": the one for the first missing pointer
    // in the class's checking order.
    const char* errorLine;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const PointerCase& c, std::ostream* out) { *out << c.name; }

class CryptorPointers : public CryptalonTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(CryptorPointers, AMissingPointerIsEPointer)
{
    const PointerCase& c = GetParam();
    auto cryptor = newCryptor(c.progId);
    cryptalon_test::ModuleLog log(cryptor);
    const BStr dataIn = byteBstr("data");
    // DataOut and the key start as real strings so that the checks below can show that a refused
    // call left both untouched.
    BSTR dataOut = SysAllocString(u"previous");
    BSTR key = SysAllocString(u"0123456789ABCDEF");
    // Sentinel that the call must not overwrite when it returns E_POINTER.
    LONG status = kUnwritten;
    const char* method = c.direction == Direction::Encrypt ? "EncryptSymmetric" : "DecryptSymmetric";
    const HRESULT hr =
        c.direction == Direction::Encrypt
            ? cryptor->EncryptSymmetric(dataIn.get(), ECdf_BINARY, c.dataOut ? &dataOut : nullptr, ECdf_BINARY,
                                        c.key ? &key : nullptr, ECdf_HEX16, c.pVal ? &status : nullptr)
            : cryptor->DecryptSymmetric(dataIn.get(), ECdf_BINARY, c.dataOut ? &dataOut : nullptr, ECdf_BINARY,
                                        c.key ? &key : nullptr, ECdf_HEX16, c.pVal ? &status : nullptr);
    // Ownership is taken only after the call, so both strings are freed whatever the call did with
    // them.
    const BStr dataOwned = BStr::adopt(dataOut);
    const BStr keyOwned = BStr::adopt(key);
    EXPECT_EQ(hr, E_POINTER);
    EXPECT_EQ(status, kUnwritten);
    EXPECT_EQ(utf8Of(dataOwned.get()), "previous");
    EXPECT_EQ(utf8Of(keyOwned.get()), "0123456789ABCDEF");
    // Only the messages logged inside this class and method scope are compared, in order.
    EXPECT_EQ(cryptor_test::scopeMessages(log, classOf(c.progId), method),
              (std::vector<std::string>{"begin", c.errorLine, "end"}));
}

// The symmetric class checks DataOut, then the session key, then pVal, so "SymmetricEncryptKey"
// (DataOut given, key and pVal missing) expects the key line. The protect class never checks the
// key pointer, so its cases go straight from DataOut to pVal.
INSTANTIATE_TEST_SUITE_P(
    Pointers, CryptorPointers,
    ::testing::Values(
        PointerCase{"SymmetricEncryptAll", kSymmetric, Direction::Encrypt, false, false, false,
                    "parametr DataOut je NULL"},
        PointerCase{"SymmetricEncryptKey", kSymmetric, Direction::Encrypt, true, false, false,
                    "parametr SessionKeyOut je NULL"},
        PointerCase{"SymmetricEncryptPVal", kSymmetric, Direction::Encrypt, true, true, false, "parametr pVal je NULL"},
        PointerCase{"SymmetricDecryptAll", kSymmetric, Direction::Decrypt, false, false, false,
                    "parametr DataOut je NULL"},
        PointerCase{"SymmetricDecryptKey", kSymmetric, Direction::Decrypt, true, false, false,
                    "parametr SessionKeyIn je NULL"},
        PointerCase{"SymmetricDecryptPVal", kSymmetric, Direction::Decrypt, true, true, false, "parametr pVal je NULL"},
        PointerCase{"ProtectEncryptAll", kProtect, Direction::Encrypt, false, false, false, "parametr DataOut je NULL"},
        PointerCase{"ProtectEncryptPVal", kProtect, Direction::Encrypt, true, false, false, "parametr pVal je NULL"},
        PointerCase{"ProtectDecryptAll", kProtect, Direction::Decrypt, false, false, false, "parametr DataOut je NULL"},
        PointerCase{"ProtectDecryptPVal", kProtect, Direction::Decrypt, true, false, false, "parametr pVal je NULL"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both methods refuse a null out-pointer before doing anything else.
TEST_F(CryptorHostileTest, SymmetricInitializeAndIsInitializedWithoutPointer)
{
    auto cryptor = newCryptor(kSymmetric);
    EXPECT_EQ(cryptor->Initialize(nullptr), E_POINTER);
    EXPECT_EQ(cryptor->get_IsInitialized(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// Input and output the conversions refuse. Both classes report the
// conversion's status, and DataOut keeps the caller's string.

struct BadDataCase {
    const char* name;
    // Builders take the temp folder so that path cases can point inside it; they return a raw BSTR
    // that the test adopts.
    BSTR (*dataIn)(const cryptalon_test::TempFolder& temp);
    LONG formatIn;
    LONG formatOut;
    BSTR (*dataOut)(const cryptalon_test::TempFolder& temp);
    // Despite its type, this holds an ECer_ status code, compared with the call's status and not
    // with its HRESULT.
    HRESULT status;
};

BSTR nullText(const cryptalon_test::TempFolder&) { return nullptr; }
BSTR someBytes(const cryptalon_test::TempFolder&) { return SysAllocString(u"some bytes"); }
// "G" is not a hex digit, so decoding must fail with ECer_HEXDECODE.
BSTR badHex(const cryptalon_test::TempFolder&) { return SysAllocString(u"0G"); }
// A path in the temp folder that no test creates.
BSTR missingFile(const cryptalon_test::TempFolder& temp) { return textBstr(temp.file("no such file")).release(); }
BSTR previousText(const cryptalon_test::TempFolder&) { return SysAllocString(u"previous"); }
// The parent folder is never created, so opening the file for writing fails.
BSTR fileInMissingFolder(const cryptalon_test::TempFolder& temp)
{
    return textBstr(temp.file("no such folder/out.bin")).release();
}

struct BadDataParam {
    const char16_t* progId;
    BadDataCase data;
};

void PrintTo(const BadDataParam& c, std::ostream* out) { *out << classOf(c.progId) + " " + c.data.name; }

class CryptorBadData : public CryptalonTest, public ::testing::WithParamInterface<BadDataParam> {};

TEST_P(CryptorBadData, GivesTheConversionsStatus)
{
    const BadDataCase& c = GetParam().data;
    const BStr dataIn = BStr::adopt(c.dataIn(temp));
    // Kept so that DataOut after the call can be compared with what the caller passed in.
    const BStr before = BStr::adopt(c.dataOut(temp));
    // Encrypt only, with no key (key format HEX16); DataOut starts as a copy of `before`.
    const auto call = callCryptor(newCryptor(GetParam().progId).get(), Direction::Encrypt, dataIn.get(), c.formatIn,
                                  c.formatOut, {}, ECdf_HEX16, BStr::copyOf(before.get()));
    // Bad data is reported through the status out-value, while the HRESULT stays S_OK.
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(call.status, c.status);
    EXPECT_EQ(utf8Of(call.data.get()), utf8Of(before.get()));
}

// FormatOutAnsi shows that ANSI is refused as an output format even though the same call accepts
// BINARY.
const BadDataCase kBadData[] = {
    {"NullDataIn", nullText, ECdf_BINARY, ECdf_BINARY, previousText, ECer_BADARGUMENT},
    {"FormatInZero", someBytes, 0, ECdf_BINARY, previousText, ECer_BADARGUMENT},
    {"FormatIn42", someBytes, 42, ECdf_BINARY, previousText, ECer_BADARGUMENT},
    {"FormatOutAnsi", someBytes, ECdf_BINARY, ECdf_ANSI, previousText, ECer_BADARGUMENT},
    {"FormatOutMinus1", someBytes, ECdf_BINARY, -1, previousText, ECer_BADARGUMENT},
    {"BadHex", badHex, ECdf_HEX16, ECdf_BINARY, previousText, ECer_HEXDECODE},
    {"MissingInputFile", missingFile, ECdf_FILEPATH, ECdf_BINARY, previousText, ECer_FILEOPEN},
    {"UnwritableOutputFile", someBytes, ECdf_BINARY, ECdf_FILEPATH, fileInMissingFolder, ECer_FILEWRITE},
};

// Every case runs against both classes: 2 × 8 gives 16 parameter sets.
std::vector<BadDataParam> badDataParams()
{
    std::vector<BadDataParam> params;
    for (const char16_t* progId : {kSymmetric, kProtect}) {
        for (const BadDataCase& c : kBadData) params.push_back({progId, c});
    }
    return params;
}

// Names like "clsSymmetricCryptor_BadHex".
INSTANTIATE_TEST_SUITE_P(Data, CryptorBadData, ::testing::ValuesIn(badDataParams()),
                         [](const auto& info) { return classOf(info.param.progId) + "_" + info.param.data.name; });

// A valid 16-character key in format 42 is refused before any cipher work, in both directions.
TEST_F(CryptorHostileTest, SymmetricKeyInAnUnknownFormatIsRefused)
{
    const BStr dataIn = byteBstr("data");
    for (Direction direction : {Direction::Encrypt, Direction::Decrypt}) {
        const auto call = callCryptor(newCryptor(kSymmetric).get(), direction, dataIn.get(), ECdf_BINARY, ECdf_BINARY,
                                      textBstr("0123456789ABCDEF"), 42);
        EXPECT_EQ(call.status, ECer_BADARGUMENT);
    }
}

// ---------------------------------------------------------------------------
// 100 MB in memory and through files.

class CryptorLargeData : public CryptalonTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(CryptorLargeData, HundredMegabytesGoThereAndBack)
{
    // 100 × 1024 × 1024 = 104,857,600 bytes.
    constexpr std::size_t kSize = 100u * 1024 * 1024;
    // Index of the 4 KiB block, keeping only its low 8 bits: at 8192 it gives 2, and at 1 MiB
    // (block 256) it wraps to 0.
    const auto marker = [](std::size_t at) { return static_cast<BYTE>(at >> 12); };
    const std::string sealedFile = temp.file("sealed.bin");
    const std::string openedFile = temp.file("opened.bin");
    auto cryptor = newCryptor(GetParam());

    // Declared outside the block so the key survives while the 100 MB input is freed at the
    // block's end.
    BStr key;
    {
        // Zeros with a marker byte every 4 KiB, made in place.
        const BStr dataIn = BStr::adopt(SysAllocStringByteLen(nullptr, kSize));
        // Stops the test if the 100 MB allocation failed.
        ASSERT_TRUE(dataIn);
        auto* bytes = reinterpret_cast<BYTE*>(dataIn.get());
        std::memset(bytes, 0, kSize);
        for (std::size_t at = 0; at < kSize; at += 4096) bytes[at] = marker(at);
        // Empty key in, so the key is made and returned in `sealed.key`; the file-path output
        // format writes the cipher text to the path given as DataOut.
        const auto sealed = callCryptor(cryptor.get(), Direction::Encrypt, dataIn.get(), ECdf_BINARY, ECdf_FILEPATH, {},
                                        ECdf_HEX16, textBstr(sealedFile));
        ASSERT_EQ(sealed.status, 0);
        // Copied because `sealed` and its key go out of scope with the block.
        key = BStr::copyOf(sealed.key.get());
    }
    // The sealed file must be strictly longer than the plaintext.
    EXPECT_GT(std::filesystem::file_size(sealedFile), kSize);

    const BStr sealedPath = textBstr(sealedFile);
    // File in and file out, so the plaintext is never held in a BSTR on this side.
    const auto opened = callCryptor(cryptor.get(), Direction::Decrypt, sealedPath.get(), ECdf_FILEPATH, ECdf_FILEPATH,
                                    std::move(key), ECdf_HEX16, textBstr(openedFile));
    ASSERT_EQ(opened.status, 0);
    const std::string content = cryptalon_test::readFile(openedFile);
    ASSERT_EQ(content.size(), kSize);
    // Only the 25,600 marker bytes are checked, enough to catch lost, reordered or shifted blocks;
    // ASSERT stops at the first mismatch.
    for (std::size_t at = 0; at < kSize; at += 4096)
        ASSERT_EQ(static_cast<BYTE>(content[at]), marker(at)) << "at " << at;
}

// Each class runs once, named by its class name.
INSTANTIATE_TEST_SUITE_P(Classes, CryptorLargeData, ::testing::Values(kSymmetric, kProtect),
                         [](const auto& info) { return classOf(info.param); });

}  // namespace
