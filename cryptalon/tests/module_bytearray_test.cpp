// The byte-array conversions that the server compiles in from common/
// (Crypto++ secure byte blocks <-> SAFEARRAYs), tested here in this program's
// own copy of them, logging as "Cryptalon".
#include <gtest/gtest.h>

#include "common/bytearray.h"
#include "common/logging.h"
#include "support/com_values.h"
#include "support/recording_log.h"

namespace cryptalon_test {
namespace {

class ByteArrayConversions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing right after the attach drops anything the attach itself recorded, so onlyLine
        // counts only the lines the test's own calls write.
        ASSERT_TRUE(LogSetObject(&log, SysAllocString(u"Cryptalon")));
        log.lines.clear();
    }
    void TearDown() override { LogReleaseObject(); }

    // The one line written, without the module name and line number.
    std::string onlyLine() const
    {
        // Any count other than one comes back as a marker such as "<2 lines>", so the equality
        // check against the expected text fails and shows how many lines there were.
        if (log.lines.size() != 1)
            return "<" + std::to_string(log.lines.size()) + " lines>";
        const std::string& text = log.lines[0].text;
        // Cuts from just past the "Cryptalon" prefix up to the tab before "(line:". For example,
        // "CryptalonX - OK\t(line:12)" gives "X - OK". With no such suffix, find returns npos and
        // substr clamps, which keeps the rest of the text.
        const std::size_t start = std::string("Cryptalon").size();
        return text.substr(start, text.find("\t(line:") - start);
    }

    common::testing::RecordingLog log;
};

TEST_F(ByteArrayConversions, BlockToArray)
{
    // Three bytes 01 02 03 must come back as a one-dimensional VT_UI1 vector, based at zero,
    // holding the same bytes in order.
    const CryptoPP::SecByteBlock block(reinterpret_cast<const CryptoPP::byte*>("\x01\x02\x03"), 3);
    const winplat::SafeArrayPtr array(common::GetSafeArrayFromSecByteBlock(block));
    ASSERT_TRUE(array);
    EXPECT_EQ(array.get()->cDims, 1);
    EXPECT_EQ(array.get()->cbElements, 1u);
    EXPECT_EQ(array.get()->rgsabound[0].lLbound, 0);
    VARTYPE type = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(array.get(), &type), S_OK);
    EXPECT_EQ(type, VT_UI1);
    EXPECT_EQ(hexOf(arrayBytes(array.get())), "010203");
    EXPECT_EQ(onlyLine(), "GetSafeArrayFromSecByteBlock - OK");
}

TEST_F(ByteArrayConversions, EmptyBlockGivesNoArray)
{
    // A default-constructed block holds no bytes; the conversion returns no array and logs the
    // access failure line.
    EXPECT_EQ(common::GetSafeArrayFromSecByteBlock(CryptoPP::SecByteBlock()), nullptr);
    EXPECT_EQ(onlyLine(), "GetSafeArrayFromSecByteBlock - nepodaril se SafeArrayAccessData");
}

TEST_F(ByteArrayConversions, ArrayToBlock)
{
    const auto array = byteArray("abc");
    // The block starts with 11 bytes of other content, so a result of exactly "abc" shows that the
    // call replaces the content rather than appending to it.
    CryptoPP::SecByteBlock block(reinterpret_cast<const CryptoPP::byte*>("old content"), 11);
    EXPECT_EQ(common::GetSecByteBlockFromSafeArray(array.get(), &block), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), block.size()), "abc");
    EXPECT_EQ(onlyLine(), "GetSecByteBlockFromSafeArray - OK");
}

TEST_F(ByteArrayConversions, ElementCountWhateverTheElementSize)
{
    // A VT_I2 vector of 3 elements spans 6 bytes, and the loop fills them with 01..06. The block
    // then holds only 010203, so the size copied is the element count, not the byte count.
    winplat::SafeArrayPtr wide(SafeArrayCreateVector(VT_I2, 0, 3));
    {
        const winplat::SafeArrayAccess access(wide.get());
        const auto bytes = access.bytes();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<BYTE>(i + 1);
    }
    CryptoPP::SecByteBlock block;
    EXPECT_EQ(common::GetSecByteBlockFromSafeArray(wide.get(), &block), 0);
    EXPECT_EQ(hexOf(std::span<const BYTE>(block.data(), block.size())), "010203");
}

TEST_F(ByteArrayConversions, ArraysWithoutData)
{
    CryptoPP::SecByteBlock block;
    // A null array returns -2 and an array with no elements returns -1; each writes its own line.
    EXPECT_EQ(common::GetSecByteBlockFromSafeArray(nullptr, &block), -2);
    EXPECT_EQ(onlyLine(), "GetSecByteBlockFromSafeArray - prazdne SafeArray, pointer=NULL");
    log.lines.clear();
    const auto empty = byteArray(Bytes{});
    EXPECT_EQ(common::GetSecByteBlockFromSafeArray(empty.get(), &block), -1);
    EXPECT_EQ(onlyLine(), "GetSecByteBlockFromSafeArray - nepodaril se SafeArrayAccessData");
    EXPECT_EQ(log.lines[0].level, 3);
    // A lock count of zero means the failed access left the array unlocked.
    EXPECT_EQ(empty.get()->cLocks, 0u);  // any access granted was released
}

}  // namespace
}  // namespace cryptalon_test
