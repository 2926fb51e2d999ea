// The fixtures of the token session tests (programs that link
// tokenfell_core):
//  - SessionTest: a folder of the test's own, the module's log captured, a
//    library binding and a session over it;
//  - VendorSessionTest: the same over the vendor stand-in module, with the
//    test certificates and keys of sessionPki() (support/test_pki.h).
//
//   TEST_F(VendorSessionTest, Something) {
//       start(config({userCard()}));
//       EXPECT_EQ(session.OpenSession(&library, u"1234", true), 0);
//       EXPECT_THAT(vendor->calls("C_Login"), ...);
//   }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clsPKCS11.h"
#include "clsPKCS11Session.h"
#include "common/status_codes.h"
#include "support/log_capture.h"
#include "support/test_pki.h"
#include "support/tools.h"
#include "support/vendor_module.h"
#include "winplat/comutil.h"

namespace tftest {

class SessionTest : public ::testing::Test {
protected:
    // Initialises the binding with the library at `path`.
    bool load(const std::string& path)
    {
        const winplat::BStr name(std::u16string(path.begin(), path.end()));
        const HRESULT status = library.Init(name.get());
        EXPECT_EQ(status, 0) << "Init " << path;
        return status == 0;
    }

    // The messages that the fixture's session wrote in its operation
    // `operation` (each line's text after the operation's scope), in order.
    std::vector<std::string> messagesOf(const std::string& operation) const
    {
        std::vector<std::string> messages;
        const std::string scope =
            "[clsPKCS11Session:" + std::to_string(session.instanceNumber()) + "](" + operation + ")\t";
        for (const std::string& line : log.lines()) {
            const auto at = line.rfind(scope);
            if (at != std::string::npos && line.find('\t', at + scope.size()) == std::string::npos)
                messages.push_back(line.substr(at + scope.size()));
        }
        return messages;
    }

    TempFolder temp;
    LogCapture log;
    clsPKCS11 library;  // declared before the session, which points to it
    clsPKCS11Session session;
};

class VendorSessionTest : public SessionTest {
public:
    static constexpr char16_t kPin[] = u"1234";

    // A recognised card in slot `id` holding `files`' certificate and both
    // its keys under CKA_ID `keyId`.
    static VendorSlot card(const CertificateFiles& files, unsigned long id = 1, const std::string& keyId = "01")
    {
        VendorSlot slot;
        slot.id = id;
        slot.objects = {VendorObject::certificate(keyId, files.der), VendorObject::privateKey(keyId, files.key),
                        VendorObject::publicKey(keyId, files.key)};
        return slot;
    }
    static VendorSlot userCard() { return card(sessionPki().user); }
    static VendorConfig config(std::vector<VendorSlot> slots)
    {
        VendorConfig made;
        made.slots = std::move(slots);
        return made;
    }

protected:
    // Writes the module's configuration and initialises the binding with it.
    void start(const VendorConfig& configuration)
    {
        vendor.emplace(temp, configuration);
        ASSERT_TRUE(load(VendorModule::libraryPath()));
    }
    // start() with the user's card, then a session logged in with its PIN.
    void startLoggedIn(const VendorConfig& configuration = config({userCard()}))
    {
        start(configuration);
        ASSERT_EQ(session.OpenSession(&library, kPin, true), 0);
    }

    // The session and the binding let go of the module while its
    // configuration is still in place.
    void TearDown() override
    {
        session.Close();
        library.Close();
    }

    std::optional<VendorModule> vendor;
};

}  // namespace tftest
