// Which file a library name leads to: a path must lead to a regular file
// (a FIFO would block the loader for good), and every name of one file (a
// path with "." or ".." in it, a link) shares that file's one loaded and
// initialised library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "clsPKCS11.h"
#include "common/status_codes.h"
#include "library_table.h"
#include "support/library_access.h"
#include "support/log_capture.h"
#include "support/tools.h"
#include "support/vendor_module.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace {

using ::testing::Contains;
using tokenfell::LibraryTable;

using tftest::init;
using tftest::references;

class LibraryFileTest : public ::testing::Test {
protected:
    static tftest::VendorConfig config()
    {
        tftest::VendorConfig config;
        config.slots.emplace_back();
        return config;
    }

    tftest::TempFolder temp;
    tftest::VendorModule vendor{temp, config()};
    tftest::LogCapture log;
    const std::string path = tftest::VendorModule::libraryPath();
};

TEST_F(LibraryFileTest, NamesThatAreNoRegularFileAreRefused)
{
    const std::string fifo = temp.file("libfifo.so");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {fifo, temp.path().string(), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        log.clear();
        // Init runs on its own thread, so that a loader blocked on the FIFO
        // fails the test instead of hanging it: opening the FIFO for writing
        // afterwards lets such a reader go.
        clsPKCS11 library;
        auto initialised = std::async(std::launch::async, [&] { return init(library, name); });
        const bool finished = initialised.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!finished) {
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
        EXPECT_TRUE(finished) << "Init blocked";
        EXPECT_EQ(initialised.get(), ECer_NOLIBRARY);
        EXPECT_FALSE(library.isInitialised());
        EXPECT_THAT(log.messages(), Contains("Nepodarilo se nacist DLL knihovnu:" + name));
    }
}

TEST_F(LibraryFileTest, EveryNameOfOneFileSharesItsLibrary)
{
    const std::filesystem::path file(path);
    const std::string dotted = (file.parent_path() / "." / file.filename()).string();
    const std::string climbing =
        (file.parent_path() / ".." / file.parent_path().filename() / file.filename()).string();
    const std::string link = temp.file("libcard.so");
    std::filesystem::create_symlink(file, link);

    clsPKCS11 byPath;
    clsPKCS11 byDottedPath;
    clsPKCS11 byClimbingPath;
    clsPKCS11 byLink;
    ASSERT_EQ(init(byPath, path), 0);
    ASSERT_EQ(init(byDottedPath, dotted), 0);
    ASSERT_EQ(init(byClimbingPath, climbing), 0);
    ASSERT_EQ(init(byLink, link), 0);
    EXPECT_EQ(references(path), 4);
    EXPECT_EQ(references(link), 4);
    EXPECT_EQ(vendor.callCount("C_Initialize"), 1u);

    // Letting go under one name leaves the library working under the others;
    // only the last one finalises it.
    byPath.Close();
    byDottedPath.Close();
    byClimbingPath.Close();
    EXPECT_EQ(vendor.callCount("C_Finalize"), 0u);
    CK_VERSION version{};
    EXPECT_EQ(byLink.GetLibVersion(&version), 0);
    byLink.Close();
    EXPECT_EQ(vendor.callCount("C_Finalize"), 1u);
    EXPECT_EQ(references(path), 0);
}

}  // namespace
