// The module-wide logger: set through any object's log-object property, it
// receives the lines of every object of the server, with their scopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "common/status_codes.h"
#include "keyvance/keyvance.h"
#include "support/com_values.h"
#include "support/server.h"

namespace cryptalon_test {
namespace {

// Whether the whole text matches the (ECMAScript) pattern.
bool matches(const std::string& text, const std::string& pattern) { return std::regex_match(text, std::regex(pattern)); }

// Whether some line matches the pattern.
bool anyMatches(const std::vector<std::string>& lines, const std::string& pattern)
{
    // Compiles the pattern once for all lines, instead of once per line as matches would.
    const std::regex expression(pattern);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return std::regex_match(line, expression); });
}

// ConvertNumber with a fresh status; the status.
LONG convertNumber(_ICCryptoHelper& helper, const char* number, LONG baseIn, LONG baseOut)
{
    winplat::BStr out;
    // The status starts at -1, so a call that never writes it cannot pass for success (0).
    LONG status = -1;
    EXPECT_EQ(helper.ConvertNumber(textBstr(number).get(), baseIn, out.put(), baseOut, &status), S_OK);
    return status;
}

// The instance number in the scope "[clsBaltimore:<n>](...)" of a line.
int instanceOf(const std::string& line)
{
    std::smatch match;
    // Returns -1 when the line has no "[clsBaltimore:<n>]" scope. For example,
    // "Cryptalon[clsBaltimore:4](ConvertNumber)..." gives 4.
    return std::regex_search(line, match, std::regex(R"(\[clsBaltimore:(\d+)\])")) ? std::stoi(match[1]) : -1;
}

// Each test gets two fresh helpers, created in declaration order, so helper is made first. Tests
// attach the logger through one and call through the other, which shows that the logger belongs to
// the whole module.
class ModuleLogging : public CryptalonTest {
protected:
    winplat::ComPtr<_ICCryptoHelper> helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    winplat::ComPtr<_ICCryptoHelper> other = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
};

TEST_F(ModuleLogging, MethodLinesCarryTheObjectsScope)
{
    ModuleLog log(helper);
    // The logger was attached through helper, yet a call on other still logs. A successful
    // conversion writes only a begin line and an end line.
    EXPECT_EQ(convertNumber(*other.get(), "FF", 16, 10), 0);
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(matches(lines[0], R"(Cryptalon\[clsBaltimore:[0-9]+\]\(ConvertNumber\)\tbegin\t\(line:[0-9]+\))")) << lines[0];
    EXPECT_TRUE(matches(lines[1], R"(Cryptalon\[clsBaltimore:[0-9]+\]\(ConvertNumber\)\tend\t\(line:[0-9]+\))")) << lines[1];
    for (const auto& line : log.log().lines)
        EXPECT_EQ(line.level, 3);

    // An error line, in the scope of the object that wrote it: the earlier
    // object has the lower instance number.
    log.clear();
    // Base 1 lies below the accepted range <2,36>, so the status is ECer_BADARGUMENT and three
    // lines appear: begin, the range error and end.
    EXPECT_EQ(convertNumber(*helper.get(), "1", 10, 1), ECer_BADARGUMENT);
    const auto errorLines = log.texts();
    ASSERT_EQ(errorLines.size(), 3u);
    EXPECT_TRUE(matches(errorLines[1], R"(Cryptalon\[clsBaltimore:[0-9]+\]\(ConvertNumber\)\tparametr BaseOut mimo rozsah <2,36>\t\(line:[0-9]+\))"))
        << errorLines[1];
    // helper was created just before other, so its number is one less than the number in the first
    // lines, which other wrote.
    EXPECT_EQ(instanceOf(errorLines[0]) + 1, instanceOf(lines[0]));
}

TEST_F(ModuleLogging, SupportRoutinesNestInsideTheMethodScope)
{
    ModuleLog log(helper);
    winplat::BStr out;
    LONG status = -1;
    // Lines of the support routine carry the calling method's scope first, then their own
    // "[Support](...)" scope.
    ASSERT_EQ(helper->ConvertData(byteBstr("\x0F\xA0").get(), 1, out.put(), 3, &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(anyMatches(log.texts(),
                           R"(Cryptalon\[clsBaltimore:[0-9]+\]\(ConvertData\)\t\[Support\]\(ByteArraytoHexString\)\tbegin\t\(line:[0-9]+\))"));
    EXPECT_TRUE(anyMatches(log.texts(), R"(Cryptalon\[clsBaltimore:[0-9]+\]\(ConvertData\)\tconvert source->binary OK\t\(line:[0-9]+\))"));

    log.clear();
    const auto input = byteArray("abc");
    SAFEARRAY* in = input.get();
    winplat::SafeArrayPtr digest;
    // DigestData nests the "[Baltimore](getTheCryptoProvider)" scope inside its own "(DigestData)"
    // scope in the same way.
    ASSERT_EQ(helper->DigestData(&in, nullptr, digest.put(), &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(anyMatches(
        log.texts(),
        R"(Cryptalon\[clsBaltimore:[0-9]+\]\(DigestData\)\t\[Baltimore\]\(getTheCryptoProvider\)\tgetPKIDevice: OK\t\(line:[0-9]+\))"));
}

TEST_F(ModuleLogging, EveryClassSetsTheLoggerOfTheWholeModule)
{
    common::testing::RecordingLog log;
    const auto certificate = createObject<_ICCertificate>(u"Cryptalon.clsCertificateX509");
    const auto device = createObject<_ICDeviceCfg>(u"Cryptalon.clsPKCS12Device");
    const auto cryptor = createObject<_ICSymmetricCryptor>(u"Cryptalon.clsSymmetricCryptor");
    const auto protector = createObject<_ICSymmetricCryptor>(u"Cryptalon.clsCryptProtectData");
    ASSERT_TRUE(certificate && device && cryptor && protector);
    // One entry per class. Each round sets the logger through that class's object and checks that
    // calls on the helper other reach it.
    const struct {
        const char* name;
        std::function<HRESULT(_ICLog*)> set;
    } setters[] = {
        {"clsBaltimore", [&](_ICLog* l) { return helper->putref_LogObject(l); }},
        {"clsCertificateX509", [&](_ICLog* l) { return certificate->putref_LogObject(l); }},
        {"clsPKCS12Device", [&](_ICLog* l) { return device->putref_LogObject(l); }},
        {"clsSymmetricCryptor", [&](_ICLog* l) { return cryptor->putref_LogObject(l); }},
        {"clsCryptProtectData", [&](_ICLog* l) { return protector->putref_LogObject(l); }},
    };
    for (const auto& setter : setters) {
        SCOPED_TRACE(setter.name);
        ASSERT_EQ(setter.set(&log), S_OK);
        log.lines.clear();
        // The begin and end lines show that a logger set through any class reaches helper objects.
        convertNumber(*other.get(), "7", 10, 2);
        EXPECT_EQ(log.lines.size(), 2u);
        // The logger comes back from any object, with a reference for the caller.
        winplat::ComPtr<_ICLog> back;
        EXPECT_EQ(other->get_LogObject(back.put()), S_OK);
        EXPECT_EQ(back.get(), &log);
        // Releasing the returned reference here lets the later check find only the test's own
        // reference on the logger.
        back.reset();
        // NULL silences the module.
        ASSERT_EQ(setter.set(nullptr), S_OK);
        log.lines.clear();
        convertNumber(*other.get(), "7", 10, 2);
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(log.references, 1u);
    }
}

// Each class numbers its own objects: objects of the other classes made in
// between do not move the helper's numbers on.
TEST_F(ModuleLogging, EachClassNumbersItsOwnObjects)
{
    ModuleLog log(helper);
    convertNumber(*other.get(), "7", 10, 2);
    ASSERT_FALSE(log.texts().empty());
    // previous is other's number. Four objects of other classes are made and destroyed in the
    // block, and the next helper must still get previous + 1.
    const int previous = instanceOf(log.texts().front());
    ASSERT_GT(previous, 0);
    {
        const auto certificate = createObject<_ICCertificate>(u"Cryptalon.clsCertificateX509");
        const auto device = createObject<_ICDeviceCfg>(u"Cryptalon.clsPKCS12Device");
        const auto cryptor = createObject<_ICSymmetricCryptor>(u"Cryptalon.clsSymmetricCryptor");
        const auto protector = createObject<_ICSymmetricCryptor>(u"Cryptalon.clsCryptProtectData");
        ASSERT_TRUE(certificate && device && cryptor && protector);
    }
    const auto next = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    ASSERT_TRUE(next);
    log.clear();
    convertNumber(*next.get(), "7", 10, 2);
    ASSERT_FALSE(log.texts().empty());
    EXPECT_EQ(instanceOf(log.texts().front()), previous + 1);
}

TEST_F(ModuleLogging, BuildLineOnlyWhenALoggerArrivesWhereNoneWas)
{
    common::testing::RecordingLog log;
    // The first attach where no logger was set writes one level-1 build line and registers the
    // module name once. The line shows a three-letter month, a space-padded day, a four-digit year
    // and an eight-character time.
    ASSERT_EQ(helper->putref_LogObject(&log), S_OK);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, 1);
    EXPECT_TRUE(matches(log.lines[0].text, R"(Cryptalon \(Build:[A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9:]{8}\))"))
        << log.lines[0].text;
    EXPECT_EQ(log.registeredModules, std::vector<std::string>{"Cryptalon"});
    // Attaching the same logger again through another object adds no build line, because a logger
    // is already set.
    ASSERT_EQ(other->putref_LogObject(&log), S_OK);
    EXPECT_EQ(log.lines.size(), 1u);
    ASSERT_EQ(other->putref_LogObject(nullptr), S_OK);
    EXPECT_EQ(log.references, 1u);
}

TEST_F(ModuleLogging, GetLogObjectWithoutLoggerOrPointer)
{
    // untouched points to itself as a sentinel. With no logger set, get_LogObject returns S_OK and
    // leaves the out value as it was.
    _ICLog* untouched = reinterpret_cast<_ICLog*>(&untouched);
    EXPECT_EQ(helper->get_LogObject(&untouched), S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<_ICLog*>(&untouched));
    ModuleLog log(helper);
    // A null out pointer still gives S_OK, and the get writes no line.
    EXPECT_EQ(helper->get_LogObject(nullptr), S_OK);
    EXPECT_TRUE(log.texts().empty());  // the pair writes no lines of its own
}

}  // namespace
}  // namespace cryptalon_test
