/*
 * Checks the text form of GUIDs in both directions. winplat::guidToString writes the braced
 * upper-case form, and winplat::guidFromString reads either case but refuses any other layout.
 * CLSIDFromString, IIDFromString and StringFromGUID2 are checked on wide text, null pointers and
 * short buffers. A last test allocates and frees a task-memory block.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "winplat/combase.h"

namespace {

// kSample and kSampleText are the same GUID. Data1 and the two 16-bit fields print as 8 and 4 hex
// digits, and the eight Data4 bytes print in order, split after two bytes. So FE DC becomes "FEDC"
// and the remaining six bytes become "BA9876543210".
constexpr GUID kSample = {0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
constexpr const char* kSampleText = "{0123ABCD-4567-89EF-FEDC-BA9876543210}";

// widen copies each char into a char16_t unchanged, which is a correct conversion only for ASCII
// text such as these GUID strings.
std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

TEST(GuidText, WritesUpperCaseRegistryForm)
{
    EXPECT_EQ(winplat::guidToString(kSample), kSampleText);
    EXPECT_EQ(winplat::guidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(winplat::guidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidText, ReadsEitherCase)
{
    // The three spellings differ only in the case of the hex letters, so each must decode to the
    // same kSample.
    for (const char* text : {kSampleText, "{0123abcd-4567-89ef-fedc-ba9876543210}",
                             "{0123aBcD-4567-89eF-FeDc-bA9876543210}"}) {
        const auto guid = winplat::guidFromString(text);
        ASSERT_TRUE(guid) << text;
        EXPECT_EQ(*guid, kSample) << text;
    }
    // edges mixes all-ones and all-zero fields and bytes, so a round trip through text catches
    // sign or width mistakes in any field.
    const GUID edges = {0xFFFFFFFF, 0, 0xFFFF, {0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF}};
    EXPECT_EQ(winplat::guidFromString(winplat::guidToString(edges)), edges);
}

TEST(GuidText, RejectsAnythingButTheExactLayout)
{
    // Each string breaks the layout in one way. The cases are: empty, missing or extra braces,
    // trailing or surrounding characters, and a hyphen missing, moved, doubled or replaced. The
    // rest put a non-hex letter, a space, a sign or an "x" where a digit belongs, or use square
    // brackets.
    const char* rejects[] = {
        "",
        "0123ABCD-4567-89EF-FEDC-BA9876543210",
        "{0123ABCD-4567-89EF-FEDC-BA9876543210",
        "{0123ABCD-4567-89EF-FEDC-BA9876543210}x",
        "({0123ABCD-4567-89EF-FEDC-BA9876543210})",
        "{0123ABCD-4567-89EF-FEDCBA9876543210}",
        "{0123ABCD-4567-89EF-FEDCB-A9876543210}",
        "{0123ABCD_4567-89EF-FEDC-BA9876543210}",
        "{0123ABCG-4567-89EF-FEDC-BA9876543210}",
        "{0123ABCD-4567-89EF-FEDC-BA987654321 }",
        "{+123ABCD-4567-89EF-FEDC-BA9876543210}",
        "{0123ABCD-4567-89EF-FEDC--A9876543210}",
        "{-123ABCD-4567-89EF-FEDC-BA9876543210}",
        "{0x23ABCD-4567-89EF-FEDC-BA9876543210}",
        "[0123ABCD-4567-89EF-FEDC-BA9876543210]",
    };
    for (const char* text : rejects)
        EXPECT_FALSE(winplat::guidFromString(text)) << text;
}

TEST(GuidText, ClsidAndIidFromWideText)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(widen(kSampleText).c_str(), &clsid), S_OK);
    EXPECT_EQ(clsid, kSample);
    IID iid{};
    ASSERT_EQ(IIDFromString(u"{00020400-0000-0000-c000-000000000046}", &iid), S_OK);
    EXPECT_EQ(iid, IID_IDispatch);

    for (const char16_t* bad : {u"", u"Cryptalon.clsBaltimore", u"{0123ABCD-4567-89EF-FEDC-BA9876543210}}",
                                u"{0123ABCD-4567-89EF-FEDC-BA987654321\uFF10}", u"{\u0130123ABCD-4567-89EF-FEDC-BA9876543210}"}) {
        EXPECT_EQ(CLSIDFromString(bad, &clsid), CO_E_CLASSSTRING);
        EXPECT_EQ(IIDFromString(bad, &iid), E_INVALIDARG);
    }
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromString(u"{0123ABCD-4567-89EF-FEDC-BA9876543210}", nullptr), E_INVALIDARG);
    EXPECT_EQ(IIDFromString(nullptr, &iid), E_INVALIDARG);
}

TEST(GuidText, StringFromGuid2NeedsRoomForTheTerminator)
{
    // The buffer is filled with '#' so that a write past the returned length would show up in
    // buffer[39].
    OLECHAR buffer[40];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The text takes 38 characters plus the terminator, so 38 is one too few and the call returns
    // 0. With 39 it succeeds, and the count it returns includes the terminator.
    EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
    EXPECT_EQ(StringFromGUID2(kSample, nullptr, 39), 0);
    ASSERT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), widen(kSampleText));
    EXPECT_EQ(buffer[39], u'#');
}

TEST(CoTaskMem, AllocatesAndFrees)
{
    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    CoTaskMemFree(block);
    // Freeing a null pointer is expected to be accepted and do nothing.
    CoTaskMemFree(nullptr);
}

}  // namespace
