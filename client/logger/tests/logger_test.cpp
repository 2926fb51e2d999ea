// The logger object through COM: registration, file naming and line format,
// the level filter, the settings file, WriteParams and bad inputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "logger_fixture.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"

namespace qxlog_test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

const auto* const registered = ::testing::AddGlobalTestEnvironment(new RegisteredLoggerEnvironment);

TEST(LoggerRegistration, ProgIdsNameTheLoggerClass)
{
    for (const char16_t* progId : {u"QXLog.clsLog", u"QXLog.clsLog.1"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_QXLog);
    }
}

TEST_F(LoggerTest, WritesOneLinePerCallIntoPrefixDateLog)
{
    setPrefix(u"QX_patch_");
    const LONG handle = registerModule(u"Cryptalon");
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(writeLine(u"Cryptalon[clsBaltimore:3](ConvertNumber)\tbegin\t(line:51)", 3, handle, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);

    const auto lines = readLines(logFile("QX_patch_"));
    ASSERT_EQ(lines.size(), 1u);
    const LineFields fields = splitLine(lines[0]);
    EXPECT_THAT(fields.timestamp, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"));
    EXPECT_EQ(fields.level, "3");
    EXPECT_EQ(fields.module, "Cryptalon");
    EXPECT_EQ(fields.text, "Cryptalon[clsBaltimore:3](ConvertNumber)\tbegin\t(line:51)");
}

TEST_F(LoggerTest, TextIsUtf8AndLineBreaksStayInsideTheLine)
{
    const LONG handle = registerModule(u"Dbmender");
    writeLine(u"P\u0159ihl\u00e1\u0161en\u00ed\r\nOK\nkonec", 1, handle);
    EXPECT_EQ(readFile(logFile()).substr(24), "1\tDbmender\tP\u0159ihl\u00e1\u0161en\u00ed \tOK\tkonec\n");
}

TEST_F(LoggerTest, ModulesGetDistinctHandlesAndUnknownHandlesWriteQuestionMark)
{
    const LONG cryptalon = registerModule(u"Cryptalon");
    const LONG dbmender = registerModule(u"Dbmender");
    EXPECT_NE(cryptalon, dbmender);
    EXPECT_EQ(registerModule(u"Cryptalon"), cryptalon) << "same name, same handle";
    EXPECT_NE(registerModule(u"Tab\tName"), cryptalon);

    writeLine(u"a", 3, dbmender);
    writeLine(u"b", 3, 0);
    writeLine(u"c", 3, 999);
    writeLine(u"d", 3, registerModule(u"Tab\tName"));
    std::vector<std::string> modules;
    for (const auto& line : readLines(logFile()))
        modules.push_back(splitLine(line).module);
    EXPECT_THAT(modules, ElementsAre("Dbmender", "?", "?", "Tab Name"));
}

TEST_F(LoggerTest, LinesAboveTheLevelAreDropped)
{
    const LONG handle = registerModule(u"Dbmender");
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(writeLine(u"detail by default", 3, handle), S_OK);
    EXPECT_EQ(writeLine(u"above the default", 4, handle, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE) << "taken, not written";

    ASSERT_EQ(logger->SetLevel(1), S_OK);
    writeLine(u"error", 2, handle);
    writeLine(u"info", 1, handle);
    writeLine(u"notice", 0, handle);

    std::vector<std::string> texts;
    for (const auto& line : readLines(logFile()))
        texts.push_back(splitLine(line).text);
    EXPECT_THAT(texts, ElementsAre("detail by default", "info", "notice"));
}

TEST_F(LoggerTest, DirectoryIsCreatedAndAFolderThatCannotBeUsedDropsLinesWithSFalse)
{
    const auto nested = folder.path() / "log" / "deeper";
    const winplat::BStr nestedText(nested.u16string());
    ASSERT_EQ(logger->SetDirectory(nestedText.get()), S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(nested));

    // A file where the folder should be.
    const auto blocked = folder.path() / "blocked";
    std::ofstream(blocked) << "x";
    const winplat::BStr blockedText(blocked.u16string());
    EXPECT_EQ(logger->SetDirectory(blockedText.get()), S_FALSE);
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(writeLine(u"lost", 3, 1, &flag), S_FALSE);
    EXPECT_EQ(flag, VARIANT_FALSE);

    // And back to a usable folder: lines go out again.
    EXPECT_EQ(logger->SetDirectory(nestedText.get()), S_OK);
    EXPECT_EQ(writeLine(u"kept", 3, 1), S_OK);
    EXPECT_EQ(readLines(nested / (today() + ".log")).size(), 1u);
}

TEST_F(LoggerTest, NeverWritesThroughALinkOrIntoAPipeAtTheLogsName)
{
    setPrefix(u"QX_patch_");
    const LONG handle = registerModule(u"Dbmender");
    const auto outside = folder.path() / "outside.txt";
    std::ofstream(outside) << "not a log\n";
    std::filesystem::create_symlink(outside, logFile("QX_patch_"));
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(writeLine(u"through the link", 3, handle, &flag), S_FALSE);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(readFile(outside), "not a log\n");

    std::filesystem::remove(logFile("QX_patch_"));
    ASSERT_EQ(::mkfifo(logFile("QX_patch_").c_str(), 0600), 0);
    EXPECT_EQ(writeLine(u"into the pipe", 3, handle, &flag), S_FALSE) << "and without blocking";

    // A regular file there again: lines go out.
    std::filesystem::remove(logFile("QX_patch_"));
    EXPECT_EQ(writeLine(u"kept", 3, handle), S_OK);
    EXPECT_EQ(readLines(logFile("QX_patch_")).size(), 1u);
}

TEST_F(LoggerTest, BadInputsAreRefusedWithoutHarm)
{
    EXPECT_EQ(logger->SetDirectory(nullptr), E_INVALIDARG);
    EXPECT_EQ(logger->SetFilePrefix(nullptr), E_POINTER);
    BSTR nullPrefix = nullptr;
    EXPECT_EQ(logger->SetFilePrefix(&nullPrefix), S_OK) << "NULL reads as an empty prefix";
    winplat::BStr escaping(u"../outside_");
    BSTR raw = escaping.get();
    EXPECT_EQ(logger->SetFilePrefix(&raw), E_INVALIDARG);
    EXPECT_EQ(logger->RegisterModule(nullptr, nullptr), E_POINTER);
    LONG handle = 0;
    EXPECT_EQ(logger->RegisterModule(nullptr, &handle), S_OK);

    EXPECT_EQ(logger->WriteLine(nullptr, 3, handle, nullptr), S_OK) << "a NULL text is an empty line";
    EXPECT_EQ(logger->WriteParams(nullptr, nullptr, handle, nullptr), S_OK);
    EXPECT_EQ(readLines(logFile()).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / ("outside_" + today() + ".log")));

    for (auto reserved : {&_ICLog::Reserved7, &_ICLog::Reserved9, &_ICLog::Reserved14, &_ICLog::Reserved24})
        EXPECT_EQ((logger.get()->*reserved)(), E_NOTIMPL);
}

// --- settings file ---------------------------------------------------------------

struct SettingsCase {
    const char* name;
    const char* ini;
    const char* expectedFile;  // relative to the test folder
    std::vector<std::string> texts;
};

void PrintTo(const SettingsCase& settings, std::ostream* os) { *os << settings.name; }

class LoggerSettingsTest : public LoggerTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(LoggerSettingsTest, AppliesTheLogSection)
{
    const auto ini = folder.path() / "log.ini";
    std::ofstream(ini, std::ios::binary) << GetParam().ini;
    const winplat::BStr path(ini.u16string());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(logger->LoadSettings(path.get(), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);

    const LONG handle = registerModule(u"Dbmender");
    writeLine(u"level 1", 1, handle);
    writeLine(u"level 2", 2, handle);
    writeLine(u"level 3", 3, handle);

    std::string file = GetParam().expectedFile;
    file.replace(file.find("DATE"), 4, today());
    std::vector<std::string> texts;
    for (const auto& line : readLines(folder.path() / file))
        texts.push_back(splitLine(line).text);
    EXPECT_EQ(texts, GetParam().texts);
}

INSTANTIATE_TEST_SUITE_P(
    Ini, LoggerSettingsTest,
    ::testing::Values(
        SettingsCase{"AllKeys", "[Log]\nLevel=2\nDirectory=log\nPrefix=QX_patch_\n", "log/QX_patch_DATE.log",
                     {"level 1", "level 2"}},
        SettingsCase{"WindowsFileWithCommentsAndQuotes",
                     "\xEF\xBB\xBF; logger\r\n[ log ]\r\n  level = 1 \r\n# note\r\nPREFIX=\"a b_\"\r\n", "a b_DATE.log",
                     {"level 1"}},
        SettingsCase{"OtherSectionsAndUnknownKeysIgnored",
                     "[Other]\nLevel=1\n[Log]\nColour=blue\nLevel=two\nPrefix=../up_\nnoequals\n", "DATE.log",
                     {"level 1", "level 2", "level 3"}},
        SettingsCase{"EmptyFile", "", "DATE.log", {"level 1", "level 2", "level 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggerTest, SettingsThatCannotBeReadChangeNothing)
{
    std::filesystem::create_directory(folder.path() / "a-folder");
    const auto big = folder.path() / "big.ini";
    std::ofstream(big) << "[Log]\nLevel=1\n" << std::string(70000, ';');
    for (const auto& path : {folder.path() / "missing.ini", folder.path() / "a-folder", big}) {
        const winplat::BStr text(path.u16string());
        VARIANT_BOOL loaded = VARIANT_TRUE;
        EXPECT_EQ(logger->LoadSettings(text.get(), &loaded), S_FALSE) << path;
        EXPECT_EQ(loaded, VARIANT_FALSE);
    }
    EXPECT_EQ(logger->LoadSettings(nullptr, nullptr), S_FALSE);
    writeLine(u"still level 3", 3, 0);
    EXPECT_EQ(readLines(logFile()).size(), 1u);
}

// --- WriteParams ------------------------------------------------------------------

winplat::Variant variantArray(std::vector<winplat::Variant> values)
{
    winplat::SafeArrayPtr array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size())));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
        SafeArrayPutElement(array.get(), &i, values[static_cast<std::size_t>(i)].get());
    return winplat::Variant(std::move(array));
}

winplat::Variant variantOf(VARTYPE type, auto assign)
{
    winplat::Variant value;
    value.get()->vt = type;
    assign(*value.get());
    return value;
}

TEST_F(LoggerTest, WriteParamsFormatsTheArgumentsAfterTheText)
{
    std::vector<winplat::Variant> values;
    values.push_back(winplat::Variant(winplat::BStr(u"C:\\a \"b\"")));
    values.push_back(winplat::Variant(LONG{-42}));
    values.push_back(variantOf(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }));
    values.push_back(variantOf(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; }));
    values.push_back(variantOf(VT_DATE, [](VARIANT& v) { v.date = 42375.5; }));  // 2016-01-06 12:00
    values.push_back(variantOf(VT_CY, [](VARIANT& v) { v.llVal = 123450; }));
    values.push_back(winplat::Variant());
    values.push_back(variantOf(VT_NULL, [](VARIANT&) {}));
    values.push_back(variantOf(VT_DISPATCH, [](VARIANT& v) { v.pdispVal = nullptr; }));
    std::vector<winplat::Variant> inner;
    inner.push_back(winplat::Variant(LONG{1}));
    inner.push_back(winplat::Variant(winplat::BStr(u"x")));
    values.push_back(variantArray(std::move(inner)));
    winplat::Variant args = variantArray(std::move(values));

    const LONG handle = registerModule(u"Dbmender");
    const winplat::BStr text(u"Dbmender[clsLogin](Login)\t");
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(logger->WriteParams(text.get(), args.get(), handle, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);

    // An empty list, and the same list passed on by reference.
    winplat::Variant empty = variantArray({});
    EXPECT_EQ(logger->WriteParams(text.get(), empty.get(), handle, nullptr), S_OK);
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_VARIANT;
    byReference.pvarVal = args.get();
    EXPECT_EQ(logger->WriteParams(text.get(), &byReference, handle, nullptr), S_OK);

    const auto lines = readLines(logFile());
    ASSERT_EQ(lines.size(), 3u);
    const std::string expected = "Dbmender[clsLogin](Login)\t\"C:\\a \"\"b\"\"\", -42, True, 2.5, 2016-01-06 12:00:00, "
                                 "12.345, Empty, Null, Nothing, (1, \"x\")";
    EXPECT_EQ(splitLine(lines[0]).text, expected);
    EXPECT_EQ(splitLine(lines[1]).text, "Dbmender[clsLogin](Login)\t");
    EXPECT_EQ(splitLine(lines[2]).text, expected);
}

TEST_F(LoggerTest, WriteParamsBoundsHugeAndDeepArguments)
{
    // Nested deeper than the formatter follows.
    winplat::Variant deep(LONG{7});
    for (int i = 0; i < 20; ++i) {
        std::vector<winplat::Variant> one;
        one.push_back(std::move(deep));
        deep = variantArray(std::move(one));
    }
    std::vector<winplat::Variant> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back(winplat::Variant(winplat::BStr(u"0123456789")));
    winplat::Variant huge = variantArray(std::move(many));

    const winplat::BStr text(u"args\t");
    EXPECT_EQ(logger->WriteParams(text.get(), deep.get(), 0, nullptr), S_OK);
    EXPECT_EQ(logger->WriteParams(text.get(), huge.get(), 0, nullptr), S_OK);
    const auto lines = readLines(logFile());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(splitLine(lines[0]).text, ::testing::HasSubstr("(...)"));
    EXPECT_LT(lines[1].size(), 70u * 1024u);
    EXPECT_THAT(lines[1], ::testing::EndsWith("..."));
}

}  // namespace
}  // namespace qxlog_test
