// The archive component through COM: registered with regsvr into a private
// registry, driven in the order the log mailing uses (logger, settings, file
// list, archive name), its zip files read back by python3's zipfile.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <memory>
#include <sstream>

#include "keyvance/outside.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace {

namespace fs = std::filesystem;
using winplat::BStr;

// One private registry root held for the whole suite, so the registrations made in SetUpTestSuite
// serve every test; it is reset only after the servers are freed.
std::unique_ptr<testsupport::WinplatRootScope> gRoot;

BStr bstr(const std::string& text)
{
    return BStr(winplat::utf8ToUtf16(text));
}

// A file list record that owns its array of paths.
class FileList {
public:
    // Only a VT_BSTR list gets its paths stored. For any other type the vector keeps its length
    // but holds no paths, which is how the VT_I4 list the component must refuse is made.
    explicit FileList(const std::vector<std::string>& paths, VARTYPE type = VT_BSTR)
        : array_(SafeArrayCreateVector(type, 0, static_cast<ULONG>(paths.size())))
    {
        for (LONG i = 0; type == VT_BSTR && i < static_cast<LONG>(paths.size()); ++i) {
            BStr path = bstr(paths[static_cast<std::size_t>(i)]);
            // SafeArrayPutElement copies a BSTR into the array, so the temporary path may be freed
            // at the end of each pass.
            EXPECT_EQ(SafeArrayPutElement(array_.get(), &i, path.get()), S_OK);
        }
        // Count starts as the real length; a test may overwrite it through get() to make a record
        // that disagrees with its array.
        record_.Count = static_cast<LONG>(paths.size());
        record_.Files = array_.get();
    }
    ArchiveFileList* get() { return &record_; }

private:
    winplat::SafeArrayPtr array_;
    ArchiveFileList record_{};
};

// "name size content" per archive entry, as python3's zipfile reads them.
std::string zipListing(const fs::path& archive)
{
    // testzip() checks every entry's CRC. Each entry prints as one line with a trailing newline,
    // and its content is decoded as text.
    return testsupport::runChecked(
        {"python3", "-c",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
         "for i in z.infolist(): print(i.filename, i.file_size, z.read(i).decode())",
         archive.string()});
}

class ArchiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gRoot = std::make_unique<testsupport::WinplatRootScope>();
        // The archive server and the logger server are registered before any test, because the
        // first test hands the archive a real logger.
        ASSERT_EQ(testsupport::registerServer(testsupport::libraryPath("libclientarchive.so")), "");
        ASSERT_EQ(testsupport::registerServer(testsupport::libraryPath("libqxlog.so")), "");
    }
    static void TearDownTestSuite()
    {
        // The servers no longer in use are released before the registry scope they were registered
        // under goes away.
        CoFreeUnusedLibraries();
        gRoot.reset();
    }

    void SetUp() override
    {
        // Each test gets a fresh archive object, so no logger, settings or file list carries over
        // from an earlier test.
        ASSERT_EQ(CoCreateInstance(CLSID_Archive, nullptr, CLSCTX_INPROC_SERVER, _ICArchive::iid, archive_.putVoid()),
                  S_OK);
        fs::create_directories(logFolder_);
    }

    HRESULT setFolder(const std::string& folder)
    {
        BStr text = bstr(folder);
        // Only the folder text differs between calls; the other fields stay the same everywhere.
        ArchiveSettings settings{0, 0, text.get(), 1, 0, 1, 0};
        return archive_->SetSettings(&settings);
    }
    HRESULT create(const std::string& name) { return archive_->CreateArchive(bstr(name).get()); }

    testsupport::TempFolder folder_;
    // Declared after folder_ so that folder_ exists when this path is built. The space in "client
    // dir" makes every path contain a blank.
    fs::path logFolder_ = folder_.path() / "client dir" / "log";
    winplat::ComPtr<_ICArchive> archive_;
};

TEST_F(ArchiveTest, ZipsTheListedLogIntoTheLogFolder)
{
    testsupport::TempFolder logs;
    winplat::ComPtr<_ICLog> logger;
    ASSERT_EQ(CoCreateInstance(CLSID_QXLog, nullptr, CLSCTX_INPROC_SERVER, _ICLog::iid, logger.putVoid()), S_OK);
    ASSERT_EQ(logger->SetDirectory(bstr(logs.path().string()).get()), S_OK);
    const fs::path log = logFolder_ / "patch 1.log";
    testsupport::writeFile(log, "<a b='1'/>");

    ASSERT_EQ(archive_->SetLogger(logger.get()), S_OK);
    ASSERT_EQ(setFolder(logFolder_.string() + "/"), S_OK);
    FileList files({log.string()});
    ASSERT_EQ(archive_->SetFileList(files.get()), S_OK);
    ASSERT_EQ(create("patch 1.zip"), S_OK);
    // The listed size is 10 because "<a b='1'/>" has ten bytes. The entry keeps the file's name
    // without its folder.
    EXPECT_EQ(zipListing(logFolder_ / "patch 1.zip"), "patch 1.log 10 <a b='1'/>\n");

    // A second run replaces the archive; a folder without the final slash works too.
    testsupport::writeFile(log, "newer");
    const fs::path other = folder_.path() / "other.txt";
    testsupport::writeFile(other, "x");
    ASSERT_EQ(setFolder(logFolder_.string()), S_OK);
    FileList two({log.string(), other.string()});
    ASSERT_EQ(archive_->SetFileList(two.get()), S_OK);
    ASSERT_EQ(create("patch 1.zip"), S_OK);
    // The listing follows the order of the file list. other.txt comes from another folder but is
    // still stored under its bare name, and the old entry shows the new content at 5 bytes.
    EXPECT_EQ(zipListing(logFolder_ / "patch 1.zip"), "patch 1.log 5 newer\nother.txt 1 x\n");

    // The logger is detached before its folder is read.
    ASSERT_EQ(archive_->SetLogger(nullptr), S_OK);
    std::string written;
    // The log file is named per day, so every file in the folder is joined rather than one name
    // being guessed.
    for (const auto& entry : fs::directory_iterator(logs.path())) written += testsupport::readFile(entry.path());
    EXPECT_NE(written.find("Archive[clsArchive:"), std::string::npos) << written;
    EXPECT_NE(written.find("archiv zapsan: " + (logFolder_ / "patch 1.zip").string()), std::string::npos) << written;
}

TEST_F(ArchiveTest, CreatedByProgIdAsWell)
{
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(testsupport::createObject<_ICArchive>(u"Archive.clsArchive", &hr));
    EXPECT_EQ(hr, S_OK);
}

TEST_F(ArchiveTest, BadInputIsRefusedAndLeavesNoArchive)
{
    const fs::path log = logFolder_ / "patch.log";
    testsupport::writeFile(log, "text");
    FileList files({log.string()});
    ASSERT_EQ(archive_->SetFileList(files.get()), S_OK);
    // With no settings there is no folder, so the name is refused before any file is looked at.
    EXPECT_EQ(create("patch.zip"), E_INVALIDARG);  // no folder yet
    ASSERT_EQ(setFolder(logFolder_.string()), S_OK);

    // Names that are empty, only dots, contain a slash or are absolute are all refused as
    // arguments.
    for (const std::string name : {"", ".", "..", "../escape.zip", "sub/patch.zip", "/tmp/abs.zip"}) {
        EXPECT_EQ(create(name), E_INVALIDARG) << name;
    }
    EXPECT_EQ(archive_->CreateArchive(nullptr), E_INVALIDARG);
    // The escape attempt must not have written anything into the parent folder.
    EXPECT_FALSE(fs::exists(folder_.path() / "client dir" / "escape.zip"));

    FileList missing({(logFolder_ / "missing.log").string()});
    ASSERT_EQ(archive_->SetFileList(missing.get()), S_OK);
    // A missing file and a folder in the list are failures of the run (E_FAIL), not of the
    // arguments, and neither leaves an archive behind.
    EXPECT_EQ(create("patch.zip"), E_FAIL);
    FileList aFolder({logFolder_.string()});
    ASSERT_EQ(archive_->SetFileList(aFolder.get()), S_OK);
    EXPECT_EQ(create("patch.zip"), E_FAIL);
    EXPECT_FALSE(fs::exists(logFolder_ / "patch.zip"));

    ASSERT_EQ(archive_->SetFileList(files.get()), S_OK);
    // A folder that does not exist is accepted by SetSettings; the failure shows only when the
    // archive is written.
    ASSERT_EQ(setFolder((folder_.path() / "no such folder").string()), S_OK);
    EXPECT_EQ(create("patch.zip"), E_FAIL);

    FileList numbers({"1", "2"}, VT_I4);
    EXPECT_EQ(archive_->SetFileList(numbers.get()), E_INVALIDARG);
    FileList shortList({log.string()});
    // A Count larger than the array it describes must be refused.
    shortList.get()->Count = 2;
    EXPECT_EQ(archive_->SetFileList(shortList.get()), E_INVALIDARG);
    ArchiveFileList noArray{1, nullptr};
    EXPECT_EQ(archive_->SetFileList(&noArray), E_INVALIDARG);
    EXPECT_EQ(archive_->SetFileList(nullptr), E_POINTER);
    EXPECT_EQ(archive_->SetSettings(nullptr), E_POINTER);
}

// The log folder is not trusted: a link at a listed name is not followed (the
// file it points at may be another user's, and the archive is mailed), and a
// pipe or a device is never opened (a pipe would block the program forever).
TEST_F(ArchiveTest, ALinkOrAPipeListedIsNotZipped)
{
    const fs::path secret = folder_.path() / "secret.txt";
    testsupport::writeFile(secret, "secret");
    const fs::path pipe = folder_.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(setFolder(logFolder_.string()), S_OK);
    struct Case {
        const char* name;
        fs::path target;
    };
    // Each case leaves a different kind of entry at the listed name. An empty target makes a FIFO
    // there; the other cases make a link, and the "device" case is a link to /dev/zero.
    for (const Case& c : {Case{"link to a file", secret}, Case{"link to a pipe", pipe}, Case{"pipe", ""},
                          Case{"device", "/dev/zero"}}) {
        const fs::path log = logFolder_ / "patch.log";
        // Leftovers from the previous case are removed so that each case starts with neither the
        // log nor the archive.
        fs::remove(log);
        fs::remove(logFolder_ / "patch.zip");
        if (c.target.empty())
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        else
            fs::create_symlink(c.target, log);
        FileList files({log.string()});
        ASSERT_EQ(archive_->SetFileList(files.get()), S_OK);
        EXPECT_EQ(create("patch.zip"), E_FAIL) << c.name;
        EXPECT_FALSE(fs::exists(logFolder_ / "patch.zip")) << c.name;
    }
}

}  // namespace
