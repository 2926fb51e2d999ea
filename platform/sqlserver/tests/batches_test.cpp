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
                    SplitCase{"EmptyBatchBetweenSeparators", "a\ngo\ngo\nb", {"a\n", "", "b"}, {1, 3, 4}},
                    // A lone CR ends a line as LF and CR LF do (an old Mac editor's script).
                    SplitCase{"LoneCrEndsLines", "a\rgo\rb\r GO \rc", {"a\r", "b\r", "c"}, {1, 3, 5}},
                    SplitCase{"CrBeforeCrLfIsTwoLineEnds", "a\r\r\ngo\r\nb", {"a\r\r\n", "b"}, {1, 4}},
                    SplitCase{"GoThenCrAtTheEnd", "a\ngo\r", {"a\n"}, {1}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Each engine gives a batch CR LF for a lone CR outside quotes, so that a
// "--" comment ends where its line ends; inside quotes a lone CR is text.
struct LineEndCase {
    const char* name;
    std::string text;
    winplat::ScriptSyntax syntax;
    std::string expected;
};

void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class LoneCrLineEnds : public testing::TestWithParam<LineEndCase> {};

TEST_P(LoneCrLineEnds, BecomeCrLfOutsideQuotes)
{
    const auto& c = GetParam();
    EXPECT_EQ(winplat::withCrLfLineEnds(c.text, c.syntax), c.expected);
}

TEST(LoneCr, IsACrThatNoLfFollows)
{
    EXPECT_TRUE(winplat::hasLoneCr("a\rb"));
    EXPECT_TRUE(winplat::hasLoneCr("a\r\nb\r"));
    EXPECT_TRUE(winplat::hasLoneCr("a\r\r\n"));
    EXPECT_FALSE(winplat::hasLoneCr("a\r\nb\nc\r\n"));
    EXPECT_FALSE(winplat::hasLoneCr(""));
}

using winplat::ScriptSyntax;

INSTANTIATE_TEST_SUITE_P(
    Texts, LoneCrLineEnds,
    testing::Values(
        LineEndCase{"CommentEndsAtALoneCr", "BEGIN TRANSACTION;\rINSERT INTO t1 VALUES(1); -- the row\rCOMMIT;\r",
                    ScriptSyntax::sqlite, "BEGIN TRANSACTION;\r\nINSERT INTO t1 VALUES(1); -- the row\r\nCOMMIT;\r\n"},
        LineEndCase{"CrLfAndLfStay", "a\r\nb\nc", ScriptSyntax::sqlite, "a\r\nb\nc"},
        LineEndCase{"CrBeforeCrLf", "a\r\r\nb", ScriptSyntax::sqlite, "a\r\n\r\nb"},
        LineEndCase{"QuotesKeepTheirCr", "select 'a\rb', N'it''s\r', \"c\rd\", [e\r]]f\r]\r", ScriptSyntax::tsql,
                    "select 'a\rb', N'it''s\r', \"c\rd\", [e\r]]f\r]\r\n"},
        LineEndCase{"AQuoteInACommentOpensNothing", "-- it's\rselect 1 /* don't */\rselect 2", ScriptSyntax::sqlite,
                    "-- it's\r\nselect 1 /* don't */\r\nselect 2"},
        LineEndCase{"CrInsideABlockComment", "/* a\rb */ x\r", ScriptSyntax::sqlite, "/* a\r\nb */ x\r\n"},
        // T-SQL nests block comments: the quote after the inner "*/" is still comment there,
        // while in SQLite it opens a text.
        LineEndCase{"NestedCommentOnSqlServer", "/* /* */ ' */ x\ry", ScriptSyntax::tsql, "/* /* */ ' */ x\r\ny"},
        LineEndCase{"FlatCommentInSqlite", "/* /* */ ' */ x\ry", ScriptSyntax::sqlite, "/* /* */ ' */ x\ry"},
        LineEndCase{"BracketsDoNotDoubleInSqlite", "[e\r]]f\r", ScriptSyntax::sqlite, "[e\r]]f\r\n"},
        LineEndCase{"AnUnclosedQuoteKeepsTheRest", "select 'a\rb", ScriptSyntax::sqlite, "select 'a\rb"}),
    [](const testing::TestParamInfo<LineEndCase>& info) { return info.param.name; });

// A NUL would end the text for the C libraries beneath both engines: every
// engine refuses the batch, naming the NUL's line.
TEST(InvalidText, ANulCharacterIsRefusedWithItsLine)
{
    const auto message = winplat::invalidTextMessage(std::string("select 1\r\nselect 2\rselect 3\0 where 1", 36));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->number, 102);
    EXPECT_EQ(message->line, 3);
    EXPECT_NE(message->text.find("NUL"), std::string::npos);
    EXPECT_FALSE(winplat::invalidTextMessage("select 1\r\nselect 'ž'").has_value());
}

}  // namespace
