// The Cryptalon server as its tests reach it: only through COM.
//
// Every test program registers libcryptalon.so once, with this build's regsvr
// tool, into a registry of its own (a fresh WINPLAT_ROOT); a test that needs
// a registry for itself (registering, unregistering) makes a RegisteredServer.
// Objects are created by ProgID through CoCreateInstance, and ModuleLog puts
// a recording logger on the whole module for as long as it lives.
//
//   TEST_F(CryptalonTest, Something) {
//       auto helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
//       ASSERT_TRUE(helper);
//       ModuleLog log(helper);
//       ... helper->ConvertNumber(...) ...
//       EXPECT_THAT(log.texts(), Contains(...));
//   }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/recording_log.h"
#include "support/tools.h"
#include "testsupport/com_server.h"
#include "testsupport/environment.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"

// GUIDs in test messages as their registry text.
void PrintTo(const GUID& guid, std::ostream* out);

namespace cryptalon_test {

// A private registry (WINPLAT_ROOT pointed at a fresh folder) with the server
// registered in it by `regsvr libcryptalon.so` (testsupport::RegisteredServers).
// The previous WINPLAT_ROOT comes back when the object goes.
class RegisteredServer : public testsupport::RegisteredServers {
public:
    // `registerNow` false gives the empty registry only.
    explicit RegisteredServer(bool registerNow = true);

    // `regsvr [extra...] libcryptalon.so`, e.g. extra {"-u"} to unregister.
    ProcessResult regsvr(const std::vector<std::string>& extra = {}) const;
};

using testsupport::createByProgId;
using testsupport::createObject;

// A recording logger set on the module through one object's
// putref_LogObject (so every object of the module logs to it), and cleared
// again when this goes. The build line of the first setting is dropped.
class ModuleLog {
public:
    template <class Interface>
    explicit ModuleLog(const winplat::ComPtr<Interface>& object)
    {
        EXPECT_EQ(object->putref_LogObject(&log_), S_OK);
        log_.lines.clear();
        detach_ = [object] { object->putref_LogObject(nullptr); };
    }
    ~ModuleLog()
    {
        if (detach_)
            detach_();
    }
    ModuleLog(const ModuleLog&) = delete;
    ModuleLog& operator=(const ModuleLog&) = delete;

    common::testing::RecordingLog& log() { return log_; }
    // The texts of all lines so far, as UTF-8.
    std::vector<std::string> texts() const;
    // Whether some line contains `part`.
    bool contains(std::string_view part) const;
    void clear() { log_.lines.clear(); }

private:
    common::testing::RecordingLog log_;
    std::function<void()> detach_;
};

// The base fixture of the server's tests: the program-wide registration is
// in place, and each test has a temporary folder of its own.
class CryptalonTest : public ::testing::Test {
protected:
    TempFolder temp;
};

}  // namespace cryptalon_test
