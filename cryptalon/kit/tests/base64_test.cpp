/*
 * Pins down how Base64 decoding treats imperfect input and how encoding lays out its output. Each
 * decode case pairs a text with the expected bytes in hex. The cases show that characters outside
 * the standard alphabet are skipped, the first '=' ends the data, missing padding is tolerated and
 * a lone trailing character is dropped. Encoding is checked on short strings and on every byte
 * value.
 */
#include "certkit/base64.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using certkit::Base64;

struct DecodeCase {
    const char* text;
    const char* hex;
};

// Names each case by its input text in test output.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, GivesTheBytes) { EXPECT_EQ(kittest::toHex(Base64::decode(GetParam().text)), GetParam().hex); }

// In "Zm9vY" four characters decode to three bytes, while the fifth carries only six bits, too few
// for a byte; "Zm8" carries 18 bits, enough for two bytes.
INSTANTIATE_TEST_SUITE_P(Rules, Base64Decode,
                         ::testing::Values(DecodeCase{"", ""},                            // nothing
                                           DecodeCase{"Zg==", "66"},                      // RFC 4648 vectors
                                           DecodeCase{"Zm8=", "666F"},                    //
                                           DecodeCase{"Zm9v", "666F6F"},                  //
                                           DecodeCase{"Zm9vYmFy", "666F6F626172"},        //
                                           DecodeCase{"Zm9v\r\nYmFy\n", "666F6F626172"},  // line breaks skipped
                                           DecodeCase{" Zm\t9v*Ym-Fy!", "666F6F626172"},  // other characters too
                                           DecodeCase{"Zm8=Zm9v", "666F"},                // "=" ends the data
                                           DecodeCase{"=Zm9v", ""},                       //
                                           DecodeCase{"Zm8", "666F"},                     // missing padding
                                           DecodeCase{"Zg", "66"},                        //
                                           DecodeCase{"Zm9vY", "666F6F"},                 // lone character dropped
                                           DecodeCase{"+/+/", "FBFFBF"},                  // the last two letters
                                           DecodeCase{"-_-_", ""},                        // URL alphabet is not ours
                                           DecodeCase{"\xC3\xA1Zg==", "66"}));            // 8-bit bytes skipped

TEST(Base64Encode, OneLinePadded)
{
    const struct {
        const char* text;
        const char* base64;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(Base64::encode(certkit::asBytes(c.text)), c.base64) << c.text;

    // Every byte value 0 to 255, then 0 to 43 again; 300 bytes are 100 groups of three, so the
    // text is 400 characters with no padding and, as one line, no newline.
    certkit::Bytes all(300);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i);
    const std::string text = Base64::encode(all);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.size(), 400u);
    // Decoding the encoded text must give the original bytes back.
    EXPECT_EQ(Base64::decode(text), all);
}

}  // namespace
