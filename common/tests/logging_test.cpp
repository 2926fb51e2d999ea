// The logging module: line format, error lines, the logger reference, the
// build line and the scope stack.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "common/log_module.h"
#include "common/logging.h"
#include "support/logging_fixture.h"

namespace common::testing {
namespace {

using ::testing::ElementsAre;

// Shorthand for a fresh BSTR made from a UTF-16 literal.
BSTR text(const char16_t* value) { return SysAllocString(value); }

// --- line format ------------------------------------------------------------

struct LineCase {
    // A readable case name, used by PrintTo and by the instantiation's test-name generator.
    const char* name;
    LONG line;
    const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineFormatTest : public LoggingTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineFormatTest, ComposesModuleScopesMessageAndLineSuffix)
{
    attach(log);
    // A class text, a method text and instance 3 compose "[clsBaltimore:3](ConvertData)". An
    // instance of -1 takes the first text as a whole scope with no number.
    LogPush("[clsBaltimore", "](ConvertData)", 3);
    LogPush("[Support](ByteArraytoHexString)", nullptr, -1);

    EXPECT_TRUE(LogWrite(text(u"begin"), kLogLevelDetail, GetParam().line));

    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, GetParam().expected);
    EXPECT_EQ(log.lines[0].level, kLogLevelDetail);
    // The handle is the one RegisterModule handed out when attach() registered the module (7 by
    // default).
    EXPECT_EQ(log.lines[0].handle, log.handleToGive);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineFormatTest,
    ::testing::Values(
        LineCase{"LineNumber", 65, "Cryptalon[clsBaltimore:3](ConvertData)\t[Support](ByteArraytoHexString)\tbegin\t(line:65)"},
        LineCase{"LineZero", 0, "Cryptalon[clsBaltimore:3](ConvertData)\t[Support](ByteArraytoHexString)\tbegin\t(line:0)"},
        LineCase{"NegativeLineHasNoSuffix", -1, "Cryptalon[clsBaltimore:3](ConvertData)\t[Support](ByteArraytoHexString)\tbegin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggingTest, MethodScopeLineReadsAsTheFrameWritesIt)
{
    attach(log);
    LogPush("[clsBaltimore", "](ConvertNumber)", 3);
    LogWrite("begin", kLogLevelDetail, 51);
    EXPECT_THAT(log.textsAt(3), ElementsAre("Cryptalon[clsBaltimore:3](ConvertNumber)\tbegin\t(line:51)"));
}

TEST_F(LoggingTest, LineWithoutScopeRunsModuleNameIntoMessage)
{
    attach(log);
    LogWrite("ahoj", kLogLevelDetail, 4);
    // With no scope pushed, the prefix is the bare module name with no tab, so the message follows
    // it directly.
    EXPECT_THAT(log.textsAt(3), ElementsAre("Cryptalonahoj\t(line:4)"));
}

TEST_F(LoggingTest, ErrorDetailIsFlattenedAndPlainLinesAreNot)
{
    attach(log);
    // The detail is appended after the text, and its breaks are flattened: "\r\n" becomes " \t"
    // and a lone "\n" becomes "\t". A null detail adds nothing. LogWrite keeps "\r\n" as given.
    LogWriteError(text(u"catch error - "), "first\r\nsecond\nthird", 9);
    LogWriteError(text(u"parametr pVal je NULL"), nullptr, 10);
    LogWrite(text(u"two\r\nlines"), kLogLevelDetail, 11);

    EXPECT_THAT(log.textsAt(3), ElementsAre("Cryptaloncatch error - first \tsecond\tthird\t(line:9)",
                                            "Cryptalonparametr pVal je NULL\t(line:10)",
                                            "Cryptalontwo\r\nlines\t(line:11)"));
}

TEST_F(LoggingTest, EightBitTextsAreAnsiAndMessagesOfOurCodeAreUtf8)
{
    attach(log);
    // 8-bit scope texts are converted from the ANSI code page, while message and detail are read
    // as UTF-8, so both kinds meet in one UTF-8 line.
    LogPush("[cls\x8A", "](\x9A)", 1);                // Š and š in windows-1250
    LogWriteError("nepodařilo se - ", "chyba \x9E", 1);  // ž
    EXPECT_THAT(log.textsAt(3), ElementsAre("Cryptalon[clsŠ:1](š)\tnepodařilo se - chyba ž\t(line:1)"));
}

TEST_F(LoggingTest, WritersReportWhetherTheLoggerTookTheLine)
{
    // With no logger set, both writers report that nothing was taken.
    EXPECT_FALSE(LogWrite(text(u"no logger"), kLogLevelDetail, 1));
    EXPECT_EQ(LogWriteError(text(u"no logger"), nullptr, 1), 0);

    attach(log);
    log.writeFlag = 1;
    EXPECT_TRUE(LogWrite(text(u"taken"), kLogLevelDetail, 1));
    // The flag is set to 1, not VARIANT_TRUE, to show that LogWriteError passes the logger's value
    // through unchanged.
    EXPECT_EQ(LogWriteError(text(u"taken"), nullptr, 1), 1) << "the logger's own flag";

    // Any result but S_OK, S_FALSE included, counts as refused, even though the flag is still set.
    log.writeResult = S_FALSE;
    EXPECT_FALSE(LogWrite(text(u"refused"), kLogLevelDetail, 1));
    EXPECT_EQ(LogWriteError(text(u"refused"), nullptr, 1), 0);
}

TEST_F(LoggingTest, FlattenLinesReplacesLineBreaksInPlace)
{
    // Each break character is replaced one for one in the same buffer: "a\nb\r\nc" (6 characters)
    // becomes "a\tb \tc", still 6.
    BSTR value = text(u"a\nb\r\nc");
    LogFlattenLines(&value);
    EXPECT_EQ(std::u16string_view(value, SysStringLen(value)), u"a\tb \tc");
    SysFreeString(value);

    // A null BSTR and a null pointer are both accepted and leave everything untouched.
    BSTR none = nullptr;
    LogFlattenLines(&none);
    LogFlattenLines(nullptr);
}

// --- logger reference and build line ----------------------------------------

TEST_F(LoggingTest, BuildLineOnlyWhenTheModuleGoesFromNoLoggerToALogger)
{
    // The expected build line is the registered name, then " (Build:", the date, a space, the time
    // and ")".
    const std::string buildLine = std::string("Cryptalon (Build:") + logModuleIdentity().buildDate + " " +
                                  logModuleIdentity().buildTime + ")";
    EXPECT_TRUE(LogSetObject(&log, text(u"Cryptalon")));
    // Setting the logger the module already holds registers the module again but writes no second
    // build line.
    EXPECT_TRUE(LogSetObject(&log, text(u"Cryptalon")));
    EXPECT_FALSE(LogSetObject(nullptr, text(u"Cryptalon")));
    // After the logger was cleared, setting one again counts as going from no logger to a logger,
    // so the build line appears a second time. All three non-null sets register.
    EXPECT_TRUE(LogSetObject(&log, text(u"Cryptalon")));

    EXPECT_THAT(log.textsAt(1), ElementsAre(buildLine, buildLine));
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_THAT(log.registeredModules, ElementsAre("Cryptalon", "Cryptalon", "Cryptalon"));
}

TEST_F(LoggingTest, BuildLineNamesTheModuleAsItRegistered)
{
    EXPECT_TRUE(LogSetObject(&log, text(u"Signatrix")));
    EXPECT_THAT(log.registeredModules, ElementsAre("Signatrix"));
    EXPECT_THAT(log.textsAt(1), ElementsAre(std::string("Signatrix (Build:") + logModuleIdentity().buildDate + " " +
                                            logModuleIdentity().buildTime + ")"));
}

TEST_F(LoggingTest, BuildStampHasTheCompilersDateAndTimeForms)
{
    // The date matches the form "Mmm dd yyyy" with a space-padded day, and the time matches
    // "hh:mm:ss".
    EXPECT_THAT(logModuleIdentity().buildDate, ::testing::MatchesRegex("[A-Z][a-z][a-z] [ 123][0-9] [0-9]+"));
    EXPECT_THAT(logModuleIdentity().buildTime, ::testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]"));
}

TEST_F(LoggingTest, ReplacingTheLoggerReleasesTheOldOneAndWritesNoBuildLine)
{
    RecordingLog second;
    second.handleToGive = 9;
    attach(log);
    // Replacing the logger releases the old one (back to 1). The new logger gets no build line,
    // and lines carry the handle it returned (9).
    EXPECT_TRUE(LogSetObject(&second, text(u"Cryptalon")));
    LogWrite("x", kLogLevelDetail, -1);

    EXPECT_EQ(log.references, 1u);
    EXPECT_TRUE(log.lines.empty());
    ASSERT_EQ(second.lines.size(), 1u) << "no build line on a replacement";
    EXPECT_EQ(second.lines[0].handle, 9);
    // Without this, TearDown would release `second` after it has been destroyed.
    LogReleaseObject();  // before `second` goes
    EXPECT_EQ(second.references, 1u);
}

TEST_F(LoggingTest, ReferenceCountIsBackAfterSetAndRelease)
{
    EXPECT_TRUE(LogSetObject(&log, text(u"Cryptalon")));
    EXPECT_TRUE(LogSetObject(&log, text(u"Cryptalon")));
    // Setting the same logger twice must not leave a second reference behind.
    EXPECT_EQ(log.references, 2u) << "the module holds exactly one reference";
    EXPECT_TRUE(LogReleaseObject());
    EXPECT_EQ(log.references, 1u);
    EXPECT_TRUE(LogReleaseObject()) << "also when none is set";
    EXPECT_FALSE(LogHasObject());
}

TEST_F(LoggingTest, ObjectWithoutLoggerInterfaceLeavesTheModuleWithoutLogger)
{
    PlainObject plain;
    attach(log);
    // If the object does not answer the logger interface, the call fails and the previous logger
    // is dropped as well. The plain object ends with no extra reference.
    EXPECT_FALSE(LogSetObject(&plain, text(u"Cryptalon")));
    EXPECT_FALSE(LogHasObject());
    EXPECT_EQ(plain.references, 1u);
    EXPECT_EQ(log.references, 1u);
}

TEST_F(LoggingTest, GetObjectHandsOutANewReferenceOnlyWhenItCan)
{
    // Starts as a non-null value, so the test can show that a failing call leaves it as it was.
    _ICLog* out = reinterpret_cast<_ICLog*>(0x1234);
    EXPECT_FALSE(LogGetObject(&out));
    EXPECT_EQ(out, reinterpret_cast<_ICLog*>(0x1234)) << "untouched without a logger";

    attach(log);
    EXPECT_FALSE(LogGetObject(nullptr));
    EXPECT_TRUE(LogGetObject(&out));
    EXPECT_EQ(out, &log);
    // Three references: the test's own, the module's, and the one just handed out in `out`.
    EXPECT_EQ(log.references, 3u);
    out->Release();

    {
        // LogCurrentObject returns an owning pointer that holds a reference while it lives and
        // gives it back at the end of the block (3 to 2).
        const auto current = LogCurrentObject();
        EXPECT_EQ(current.get(), &log);
        EXPECT_EQ(log.references, 3u) << "the caller holds a reference of its own";
    }
    EXPECT_EQ(log.references, 2u);
}

// --- scope stack --------------------------------------------------------------

struct PopCase {
    const char* name;
    LONG depth;
    bool result;
    const char* prefixAfter;
};

void PrintTo(const PopCase& c, std::ostream* os) { *os << c.name; }

class LogPopTest : public LoggingTest, public ::testing::WithParamInterface<PopCase> {};

TEST_P(LogPopTest, RemovesScopesDownToDepthMinusOne)
{
    // LogPush returns the new stack depth.
    ASSERT_EQ(LogPush("[a", "](x)", 1), 1);
    ASSERT_EQ(LogPush("[b", "](y)", 2), 2);
    ASSERT_EQ(LogPush("[Support](z)", nullptr, -1), 3);

    // LogPop(d) keeps d-1 scopes. A depth above the top removes nothing; 0 and 1 both empty the
    // stack. Only a negative depth is refused.
    EXPECT_EQ(LogPop(GetParam().depth), GetParam().result);
    EXPECT_EQ(prefix(), GetParam().prefixAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, LogPopTest,
    ::testing::Values(PopCase{"Negative", -1, false, "Cryptalon[a:1](x)\t[b:2](y)\t[Support](z)\t"},
                      PopCase{"BeyondTheTop", 4, true, "Cryptalon[a:1](x)\t[b:2](y)\t[Support](z)\t"},
                      PopCase{"Top", 3, true, "Cryptalon[a:1](x)\t[b:2](y)\t"},
                      PopCase{"Middle", 2, true, "Cryptalon[a:1](x)\t"},
                      PopCase{"One", 1, true, "Cryptalon"},
                      PopCase{"Zero", 0, true, "Cryptalon"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggingTest, PushComposesClassInstanceAndMethod)
{
    LogPush("[clsBaltimore", "](ConvertNumber)", 0);
    LogPush("[Baltimore](Baltimore_Init)", nullptr, -1);
    // Instance 0 is still printed as ":0". With both texts null, instance 5 gives a scope that is
    // just ":5".
    LogPush(nullptr, nullptr, 5);
    EXPECT_EQ(prefix(), "Cryptalon[clsBaltimore:0](ConvertNumber)\t[Baltimore](Baltimore_Init)\t:5\t");
}

}  // namespace
}  // namespace common::testing
