/*
 * Hides SoftHSM's free, uninitialised slot by hooking its C_GetSlotList for as long as a
 * SoftHsmWithoutFreeSlot lives. The file also has gtest assertions on logged lines, whose failure
 * text lists the expected and the actual lines.
 */
#include "support/session_fixtures.h"

#include <dlfcn.h>

// clang-format off
// Before the PKCS#11 header, which defines TRUE and FALSE only when nobody
// has.
#include "winplat/wintypes.h"
#include <p11-kit/pkcs11.h>
// clang-format on

#include <algorithm>

#include "keyvance/certificate.h"
#include "support/servers.h"
#include "support/softhsm.h"
#include "support/test_pki.h"

namespace tftest {

namespace {

// SoftHSM's own C_GetSlotList while the filter is in place.
CK_C_GetSlotList softHsmGetSlotList = nullptr;
CK_C_GetTokenInfo softHsmGetTokenInfo = nullptr;

// Uses the two-call idiom on SoftHSM, then drops slots whose C_GetTokenInfo fails or whose token
// lacks CKF_TOKEN_INITIALIZED. For SoftHSM slots [A initialised, B free], callers see only [A]
// with a count of 1.
CK_RV slotsWithInitialisedTokens(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    CK_ULONG all = 0;
    if (const CK_RV value = softHsmGetSlotList(tokenPresent, nullptr, &all); value != CKR_OK) return value;
    std::vector<CK_SLOT_ID> slots(all);
    if (const CK_RV value = softHsmGetSlotList(tokenPresent, slots.data(), &all); value != CKR_OK) return value;
    // If the second call reports fewer slots than the first, only that many entries are kept.
    slots.resize(std::min<CK_ULONG>(all, slots.size()));
    std::erase_if(slots, [](CK_SLOT_ID slot) {
        CK_TOKEN_INFO info{};
        return softHsmGetTokenInfo(slot, &info) != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED) == 0;
    });
    // The caller's capacity is read before `count` is overwritten, because the same pointer
    // carries both. A too-small list still learns the needed size.
    const CK_ULONG room = *count;
    *count = slots.size();
    if (list == nullptr) return CKR_OK;
    if (room < slots.size()) return CKR_BUFFER_TOO_SMALL;
    std::copy(slots.begin(), slots.end(), list);
    return CKR_OK;
}

CK_FUNCTION_LIST_PTR functionListOf(void* module)
{
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR functions = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK) return nullptr;
    return functions;
}

}  // namespace

SoftHsmWithoutFreeSlot::SoftHsmWithoutFreeSlot()
{
    module_ = dlopen(SoftHsm::kModulePath, RTLD_NOW | RTLD_LOCAL);
    CK_FUNCTION_LIST_PTR functions = module_ ? functionListOf(module_) : nullptr;
    if (functions == nullptr) {
        ADD_FAILURE() << "cannot load " << SoftHsm::kModulePath;
        if (module_) dlclose(module_);
        module_ = nullptr;
        return;
    }
    // Both originals are saved before the hook goes in, because the filter calls them. Only
    // C_GetSlotList is replaced.
    softHsmGetSlotList = functions->C_GetSlotList;
    softHsmGetTokenInfo = functions->C_GetTokenInfo;
    functions->C_GetSlotList = slotsWithInitialisedTokens;
}

SoftHsmWithoutFreeSlot::~SoftHsmWithoutFreeSlot()
{
    if (module_ == nullptr) return;
    // Restores the original C_GetSlotList before releasing the handle.
    functionListOf(module_)->C_GetSlotList = softHsmGetSlotList;
    dlclose(module_);
}

void releaseCryptalonLogger()
{
    // As DeviceLog's destructor does with a helper, a fresh Cryptalon object serves only to clear
    // the logger that module holds. If no object can be created, nothing happens.
    if (const auto certificate = createObject<_ICCertificate>(u"Cryptalon.clsCertificateX509"))
        certificate->putref_LogObject(nullptr);
}

namespace {

// "\n<title>:" and the lines, one per line.
std::string listed(const char* title, const std::vector<std::string>& lines)
{
    // listed("got", {}) gives "\ngot: none", and listed("got", {"a"}) gives "\ngot:\n  a".
    std::string text = std::string("\n") + title + ":" + (lines.empty() ? " none" : "");
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

}  // namespace

::testing::AssertionResult linesAre(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    if (lines == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << listed("expected", expected) << listed("got", lines);
}

::testing::AssertionResult linesContain(const std::vector<std::string>& lines, const std::vector<std::string>& parts)
{
    // The counts must be equal, and line i must contain parts[i]. Order matters, and {"ab"}
    // matches {"b"}.
    bool match = lines.size() == parts.size();
    for (std::size_t i = 0; match && i < lines.size(); ++i) match = lines[i].find(parts[i]) != std::string::npos;
    if (match) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << listed("expected lines containing", parts) << listed("got", lines);
}

::testing::AssertionResult hasLines(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    // Each expected line must appear whole somewhere in the lines. Order and extra lines are
    // ignored.
    for (const std::string& line : expected) {
        if (std::find(lines.begin(), lines.end(), line) == lines.end())
            return ::testing::AssertionFailure() << "no line \"" << line << "\"" << listed("got", lines);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult hasLineWith(const std::vector<std::string>& lines, std::string_view part)
{
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no line contains \"" << part << "\"" << listed("got", lines);
}

}  // namespace tftest
