// The method frame, on a tiny class built the way the servers' classes are:
// scopes and instance numbers, out-pointer tests, the catch mapping, ST and
// HR results, and the scope stack after every path.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <stdexcept>

#include "common/instance_counter.h"
#include "common/kit_exception.h"
#include "common/log_object.h"
#include "common/method_frame.h"
#include "common/status_codes.h"
#include "support/logging_fixture.h"

namespace common::testing {
namespace {

using ::testing::ElementsAre;

// The outcomes that the tiny class's work can be told to produce: success, a failed argument
// check, and the kinds of exception that the catch mapping sorts.
enum class Work { succeed, badArgument, kitBadPassword, kitOther, kitEmpty, kitFileName, stdException, intThrown };

// The tiny class: one ST and one HR method with two out pointers, tested in
// the order (Out, pVal).
class clsTiny {
public:
    LogOwner logOwner() const { return {"clsTiny", instance_}; }

    HRESULT Compute(Work work, BSTR* Out, LONG* pVal)
    {
        // The line is recorded on the same line as the call, so it equals the caller's line that
        // the frame's begin, pointer, catch and end lines carry.
        computeLine = __LINE__; return runStMethod(logOwner(), "Compute", pVal, {{"Out", Out}, {"pVal", pVal}}, [&](MethodFrame& frame) {
            return perform(frame, work, Out);
        });
    }

    HRESULT get_Value(Work work, BSTR* Out, LONG* pVal)
    {
        // As with Compute, the recorded line is the line where runHrMethod is called.
        getValueLine = __LINE__; return runHrMethod(logOwner(), "get_Value", {{"Out", Out}, {"pVal", pVal}}, [&](MethodFrame& frame) {
            return perform(frame, work, Out);
        });
    }

    // The source lines of the frame calls above, which the frame's own lines
    // carry, and of the work's own line.
    static inline LONG computeLine = 0;
    static inline LONG getValueLine = 0;
    static inline LONG workLine = 0;

private:
    // The work of both methods. Each case returns a status or throws, and only success fills *Out.
    static HRESULT perform(MethodFrame& frame, Work work, BSTR* Out)
    {
        switch (work) {
        // Success writes one line of its own, whose line number is recorded next to it.
        case Work::succeed:
            *Out = SysAllocString(u"done");
            workLine = __LINE__; frame.write("hotovo");
            return S_OK;
        case Work::badArgument:
            return frame.fail(ECer_BADARGUMENT, "neznamy parametr");
        case Work::kitBadPassword:
            // The first code is 8, so the result is ECer_BADPASSWORD. In the error line both texts
            // show, with each line break turned into a tab.
            throw KitException({{8, "mac verify failure"}, {3, "pkcs12 parse\nerror"}});
        case Work::kitOther:
            // A single entry with code 5 gives ECer_KITERROR.
            throw KitException(5, "bad certificate");
        case Work::kitEmpty:
            // No entries: the first code is kNoCode, not 8, so the result is ECer_KITERROR with an
            // empty description after "catch error - ".
            throw KitException({});
        case Work::kitFileName:
            // A UTF-8 file name, which must reach the log unchanged because the description is
            // logged as the message and not as an ANSI detail.
            throw KitException(4, "cannot open the file \"/tmp/žluť.p12\"");
        case Work::stdException:
            // A standard exception is not a kit exception, so it gets ECer_UNEXPECTED.
            throw std::runtime_error("boom");
        case Work::intThrown:
            throw 42;
        }
        // Reached only for a value outside the enumerators.
        return S_OK;
    }

    // Each new object takes the next number for its own class.
    const LONG instance_ = nextInstanceNumber<clsTiny>();
};

class clsOther {
public:
    const LONG instance = nextInstanceNumber<clsOther>();
};

// The numbers start at 1 for each class and are counted separately per class: a clsOther made
// between two clsTiny objects does not shift the second one to 3.
TEST(InstanceNumbers, CountPerClassFromOneAndIndependently)
{
    clsTiny firstTiny;
    clsOther firstOther;
    clsTiny secondTiny;
    EXPECT_EQ(firstTiny.logOwner().instance, 1);
    EXPECT_EQ(firstOther.instance, 1);
    EXPECT_EQ(secondTiny.logOwner().instance, 2);
}

class FrameTest : public LoggingTest {
protected:
    void SetUp() override
    {
        attach(log);
        // An outer scope is opened first, so every frame line starts with it and each test checks
        // that the frame returns the stack to this depth.
        outerDepth = LogPush("[Outer", "](Caller)", 1);
    }

    // Every path leaves the caller's scopes as they were.
    void TearDown() override
    {
        // Checked after every test, which shows that begin/end and the pop leave the caller's
        // scope exactly as it was, on success, on failure and on a missing pointer.
        EXPECT_EQ(prefix(), "Cryptalon[Outer:1](Caller)\t");
        LoggingTest::TearDown();
    }

    LONG outerDepth = 0;
    clsTiny tiny;
};

// A frame line as composed: module name, the open scopes each followed by a tab, the text, then
// the tab and "(line:n)" suffix.
std::string frameLine(const std::string& scope, const std::string& text, LONG line)
{
    return "Cryptalon[Outer:1](Caller)\t" + scope + "\t" + text + "\t(line:" + std::to_string(line) + ")";
}

// --- out pointers ----------------------------------------------------------------

struct PointerCase {
    const char* name;
    bool out;
    bool pVal;
    const char* errorLine;
};

void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class FramePointerTest : public FrameTest, public ::testing::WithParamInterface<PointerCase> {};

// Each case calls both methods. Each must return E_POINTER without running the work and leave the
// status unwritten.
TEST_P(FramePointerTest, MissingPointerGivesEPointerBeforeAnyWorkAndWritesNothingElse)
{
    BSTR out = nullptr;
    LONG status = 12345;
    // A case's flags choose which of the two out pointers is passed as NULL.
    BSTR* outArg = GetParam().out ? &out : nullptr;
    LONG* pValArg = GetParam().pVal ? &status : nullptr;

    EXPECT_EQ(tiny.Compute(Work::succeed, outArg, pValArg), E_POINTER);
    EXPECT_EQ(tiny.get_Value(Work::succeed, outArg, pValArg), E_POINTER);

    // Had the work run, *Out would hold "done" and the status would differ from 12345.
    EXPECT_EQ(out, nullptr) << "no work done";
    EXPECT_EQ(status, 12345) << "status not written";
    const std::string error = std::string("parametr ") + GetParam().errorLine + " je NULL";
    const std::string computeScope = "[clsTiny:" + std::to_string(tiny.logOwner().instance) + "](Compute)";
    const std::string valueScope = "[clsTiny:" + std::to_string(tiny.logOwner().instance) + "](get_Value)";
    // Six lines in all, three per method: begin, the pointer error, and end, all carrying the
    // call's line.
    EXPECT_THAT(log.textsAt(3), ElementsAre(frameLine(computeScope, "begin", clsTiny::computeLine),
                                            frameLine(computeScope, error, clsTiny::computeLine),
                                            frameLine(computeScope, "end", clsTiny::computeLine),
                                            frameLine(valueScope, "begin", clsTiny::getValueLine),
                                            frameLine(valueScope, error, clsTiny::getValueLine),
                                            frameLine(valueScope, "end", clsTiny::getValueLine)));
}

// With both pointers missing only Out is named, since the test stops at the first NULL pointer in
// list order.
INSTANTIATE_TEST_SUITE_P(Order, FramePointerTest,
                         ::testing::Values(PointerCase{"OutMissing", false, true, "Out"},
                                           PointerCase{"PValMissing", true, false, "pVal"},
                                           PointerCase{"BothMissingOutFirst", false, false, "Out"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- outcomes and the catch mapping ------------------------------------------------

struct OutcomeCase {
    const char* name;
    Work work;
    HRESULT status;
    const char* errorLine;  // nullptr: none
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class FrameOutcomeTest : public FrameTest, public ::testing::WithParamInterface<OutcomeCase> {};

// The ST method returns S_OK on every outcome, including thrown exceptions; the outcome shows only
// in pVal.
TEST_P(FrameOutcomeTest, StMethodReturnsSOkWithStatusInPVal)
{
    BSTR out = nullptr;
    LONG status = 12345;
    EXPECT_EQ(tiny.Compute(GetParam().work, &out, &status), S_OK);
    EXPECT_EQ(status, GetParam().status);
    SysFreeString(out);

    const auto lines = log.textsAt(3);
    // Begin and end exist on every outcome, so at least two lines.
    ASSERT_GE(lines.size(), 2u);
    const std::string scope = "[clsTiny:" + std::to_string(tiny.logOwner().instance) + "](Compute)";
    EXPECT_EQ(lines.front(), frameLine(scope, "begin", clsTiny::computeLine));
    EXPECT_EQ(lines.back(), frameLine(scope, "end", clsTiny::computeLine));
    // Success has no error line to look for. Every other case must have its expected text as a
    // whole message, followed directly by the line suffix.
    if (GetParam().errorLine) {
        EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(std::string("Cryptalon[Outer:1](Caller)\t") + scope +
                                                                      "\t" + GetParam().errorLine + "\t(line:")));
    }
}

TEST_P(FrameOutcomeTest, HrMethodReturnsTheStatus)
{
    BSTR out = nullptr;
    LONG untouched = 12345;
    // The same outcomes come back as the HRESULT itself.
    EXPECT_EQ(tiny.get_Value(GetParam().work, &out, &untouched), GetParam().status);
    // An HR method leaves pVal alone even though it tests the pointer.
    EXPECT_EQ(untouched, 12345);
    SysFreeString(out);
    EXPECT_THAT(log.textsAt(3).back(), ::testing::EndsWith("](get_Value)\tend\t(line:" +
                                                           std::to_string(clsTiny::getValueLine) + ")"));
}

// Success expects S_OK, which is 0. Each other case names the status and the error line it must
// produce.
INSTANTIATE_TEST_SUITE_P(
    Catch, FrameOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Success", Work::succeed, S_OK, nullptr},
        OutcomeCase{"ArgumentCheck", Work::badArgument, ECer_BADARGUMENT, "neznamy parametr"},
        OutcomeCase{"KitCode8IsBadPassword", Work::kitBadPassword, ECer_BADPASSWORD,
                    "catch error - mac verify failure\tpkcs12 parse\terror"},
        OutcomeCase{"KitOtherCode", Work::kitOther, ECer_KITERROR, "catch error - bad certificate"},
        OutcomeCase{"KitWithoutEntries", Work::kitEmpty, ECer_KITERROR, "catch error - "},
        OutcomeCase{"KitTextIsUtf8", Work::kitFileName, ECer_KITERROR,
                    "catch error - cannot open the file \"/tmp/žluť.p12\""},
        OutcomeCase{"StdException", Work::stdException, ECer_UNEXPECTED, "catch - UnknowError"},
        OutcomeCase{"IntThrown", Work::intThrown, ECer_UNEXPECTED, "catch - UnknowError"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, WorkLinesCarryTheirOwnSourceLine)
{
    BSTR out = nullptr;
    LONG status = -1;
    tiny.Compute(Work::succeed, &out, &status);
    SysFreeString(out);
    const auto lines = log.textsAt(3);
    // Begin, the work's "hotovo" line, and end.
    ASSERT_EQ(lines.size(), 3u);
    // The work's line carries the line recorded in perform, not the line of the Compute call.
    EXPECT_THAT(lines[1], ::testing::EndsWith("\thotovo\t(line:" + std::to_string(clsTiny::workLine) + ")"));
}

// --- routines without an object ---------------------------------------------------

TEST_F(FrameTest, RoutineScopeHasNoInstanceAndAFailureGivesTheEmptyResult)
{
    // The routine throws, so the bool result is value-initialised to false.
    const bool converted = runRoutine(kSupportRoutines, "HexStringtoByteArray", [](MethodFrame&) -> bool {
        throw KitException(2, "odd");
    });
    EXPECT_FALSE(converted);
    // A routine that returns normally passes its value through unchanged.
    const int value = runRoutine(kBaltimoreRoutines, "getTheCryptoProvider", [](MethodFrame& frame) {
        frame.write("getPKIDevice: OK");
        return 7;
    });
    EXPECT_EQ(value, 7);
    // A routine with a void result: after the caught exception nothing is returned.
    runRoutine(kSupportRoutines, "CertTrimPreFix", [](MethodFrame&) { throw 1; });

    const auto lines = log.textsAt(3);
    // Three routines, three lines each (begin, one line of their own, end), so 9.
    ASSERT_EQ(lines.size(), 9u);
    // Routine scopes have no ":number" after the name, because their owners use kNoInstance.
    EXPECT_THAT(lines[0], ::testing::HasSubstr("\t[Support](HexStringtoByteArray)\tbegin\t"));
    EXPECT_THAT(lines[1], ::testing::HasSubstr("\t[Support](HexStringtoByteArray)\tcatch error - odd\t"));
    EXPECT_THAT(lines[4], ::testing::HasSubstr("\t[Baltimore](getTheCryptoProvider)\tgetPKIDevice: OK\t"));
    EXPECT_THAT(lines[7], ::testing::HasSubstr("\t[Support](CertTrimPreFix)\tcatch - UnknowError\t"));
}

// --- log-object pair and error info ---------------------------------------------

TEST_F(LoggingTest, LogObjectPairIsModuleWideAndAlwaysSucceeds)
{
    // A non-NULL sentinel shows whether the getter writes the out pointer.
    _ICLog* out = reinterpret_cast<_ICLog*>(0x1234);
    EXPECT_EQ(getLogObject(&out), S_OK);
    EXPECT_EQ(out, reinterpret_cast<_ICLog*>(0x1234)) << "no logger: untouched";
    // A NULL out pointer still gives S_OK.
    EXPECT_EQ(getLogObject(nullptr), S_OK);

    // The first logger registers the module under its name and receives the build line.
    EXPECT_EQ(putLogObject(&log), S_OK);
    EXPECT_THAT(log.registeredModules, ElementsAre("Cryptalon"));
    // The build line is the only line written at level 1, and only because no logger was set
    // before.
    EXPECT_EQ(log.textsAt(1).size(), 1u) << "build line";
    EXPECT_EQ(getLogObject(&out), S_OK);
    EXPECT_EQ(out, &log);
    // The copy added a reference, which the test gives back.
    out->Release();

    // Setting NULL still succeeds and drops the module's logger, so the module holds no reference
    // to it any more.
    EXPECT_EQ(putLogObject(nullptr), S_OK);
    EXPECT_FALSE(LogHasObject());
    EXPECT_EQ(log.references, 1u);
}

TEST(KitExceptionTest, FirstCodeAndDescriptionOfAllEntries)
{
    // The first entry's code is the first code, and the description and what() join all texts with
    // a line break.
    const KitException two({{8, "a"}, {9, "b"}});
    EXPECT_EQ(two.firstCode(), 8);
    EXPECT_EQ(two.description(), "a\nb");
    EXPECT_STREQ(two.what(), "a\nb");
    // An exception without entries reports kNoCode.
    EXPECT_EQ(KitException({}).firstCode(), KitException::kNoCode);
}

}  // namespace
}  // namespace common::testing
