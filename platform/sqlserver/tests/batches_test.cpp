// Cutting command texts into batches at separator lines.
#include <gtest/gtest.h>

#include "winplat/sql_engine.h"

namespace {

struct SplitCase {
    const char* name;
    const char* text;
    std::vector<std::string> batches;
    std::vector<int> firstLines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitBatches : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitBatches, CutsAtLinesHoldingOnlyGo)
{
    const auto& c = GetParam();
    const auto batches = winplat::splitBatches(c.text);
    ASSERT_EQ(batches.size(), c.batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
        EXPECT_EQ(batches[i].text, c.batches[i]) << "batch " << i;
        EXPECT_EQ(batches[i].firstLine, c.firstLines[i]) << "batch " << i;
    }
    // The views are the same batches, inside the text itself.
    const std::string_view text = c.text;
    const auto views = winplat::splitBatchViews(text);
    ASSERT_EQ(views.size(), c.batches.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i].text, c.batches[i]) << "batch " << i;
        EXPECT_EQ(views[i].firstLine, c.firstLines[i]) << "batch " << i;
        EXPECT_TRUE(views[i].text.data() >= text.data() &&
                    views[i].text.data() + views[i].text.size() <= text.data() + text.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitBatches,
    testing::Values(SplitCase{"NoSeparator", "select 1;\nselect 2;", {"select 1;\nselect 2;"}, {1}},
                    SplitCase{"CrlfAndAnyCase", "a\r\nGo\r\nb\r\ngO\r\n", {"a\r\n", "b\r\n"}, {1, 3}},
                    SplitCase{"BlanksAroundGo", "a\n  go \t\nb", {"a\n", "b"}, {1, 3}},
                    SplitCase{"GoInsideALineStays", "select 'go'\ngo;\ngoto\n", {"select 'go'\ngo;\ngoto\n"}, {1}},
                    SplitCase{"TrailingSeparatorLeavesNoEmptyBatch", "a\ngo\n\n", {"a\n"}, {1}},
                    SplitCase{"EmptyText", "", {}, {}},
                    SplitCase{"EmptyBatchBetweenSeparators", "a\ngo\ngo\nb", {"a\n", "", "b"}, {1, 3, 4}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

}  // namespace
