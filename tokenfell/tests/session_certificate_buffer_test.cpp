// GetCertificate hands its caller a buffer of exactly the certificate's
// length; when that buffer cannot be allocated it says so
// ("Nepodarilo se alokovat buffer", ECer_NOCERTIFICATE) instead of failing
// as an unexpected error.
//
// The allocation failure is made by this program's operator new, which
// fails one allocation of an armed size and passes every other one on.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "support/session_fixtures.h"
#include "support/session_fixtures_core.h"

namespace {

// The size of the next allocation to fail; 0: none.
std::atomic<std::size_t> failingAllocationSize{0};

}  // namespace

void* operator new(std::size_t size)
{
    std::size_t armed = size;
    if (size != 0 && failingAllocationSize.compare_exchange_strong(armed, 0))
        throw std::bad_alloc();
    using Allocate = void* (*)(std::size_t);
    static const auto next = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "_Znwm"));
    return next(size);
}

namespace {

using tftest::VendorObject;

// Certificate bytes of a length no other allocation of GetCertificate has
// (filter mode 0 takes any bytes as a certificate).
constexpr std::size_t kCertificateLength = 1234;

class SessionCertificateBuffer : public tftest::VendorSessionTest {};

TEST_F(SessionCertificateBuffer, ABufferThatCannotBeAllocatedIsReported)
{
    const std::string file = temp.file("certificate.der");
    tftest::writeFile(file, std::string(kCertificateLength, '\x30'));
    tftest::VendorSlot slot;
    slot.objects = {VendorObject::certificate("01", file)};
    start(config({slot}));
    ASSERT_EQ(session.OpenSession(&library, u"", false), 0);
    session.SetFilterMode(clsPKCS11Session::kFilterNone);

    std::vector<BYTE> bytes;
    failingAllocationSize = kCertificateLength;
    EXPECT_EQ(session.GetCertificate(0, bytes), ECer_NOCERTIFICATE);
    EXPECT_EQ(failingAllocationSize.load(), 0u) << "no buffer of the certificate's length was asked for";
    failingAllocationSize = 0;
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(tftest::hasLines(messagesOf("GetCertificate"), {"Nepodarilo se alokovat buffer"}));
    EXPECT_FALSE(log.contains("catch - UnknowError"));

    EXPECT_EQ(session.GetCertificate(0, bytes), 0);
    EXPECT_EQ(bytes.size(), kCertificateLength);
}

}  // namespace
