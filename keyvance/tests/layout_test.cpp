// The binary contract of the interface library: every method sits at its
// vtable slot, every interface is a bare dual interface (no data, no virtual
// destructor), and every IID, CLSID and LIBID has its registered text form.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>

#include "keyvance/keyvance.h"

namespace {

// The vtable slot that a pointer to a virtual member function refers to, or
// -1 for a non-virtual one. Under the Itanium C++ ABI the pointer's first word
// is 1 + the byte offset of the vtable entry; the ARM variant keeps the plain
// offset there and marks a virtual function in the second word's low bit.
template <typename MemberFunction>
long slotOf(MemberFunction function)
{
    // The test reads the bytes of a member-function pointer, so it needs the two-word layout this
    // code assumes; a compiler that uses another size fails to build here instead of reporting
    // wrong slots.
    static_assert(sizeof(function) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    // A member-function pointer cannot be cast to integers, so its representation is copied out
    // byte for byte.
    std::memcpy(words, &function, sizeof words);
    // Each vtable entry is one pointer wide, so a byte offset divided by this gives the slot; on a
    // 64-bit target slot 7 is at byte offset 56.
    constexpr auto entrySize = static_cast<std::ptrdiff_t>(sizeof(void*));
#if defined(__arm__) || defined(__aarch64__)
    // Here the first word is the plain offset, so slot 7 on aarch64 reads 56, and 56 / 8 = 7; the
    // low bit of the second word says whether the function is virtual at all.
    return (words[1] & 1) ? static_cast<long>(words[0] / entrySize) : -1;
#else
    // Here the first word of a virtual function is odd, so slot 7 on x86-64 reads 57, and (57 - 1)
    // / 8 = 7; a word with its low bit clear gives -1.
    return (words[0] & 1) ? static_cast<long>((words[0] - 1) / entrySize) : -1;
#endif
}

// Each condition guards the binary contract. The static iid must equal the published constant. The
// type must derive from IDispatch so slots 0 to 6 are inherited. The destructor must be
// non-virtual so no destructor entries shift the slots. It must not be publicly destructible,
// since the destructor is protected and clients release the object instead. The size must be one
// pointer, the vtable pointer, so no data members are present.
template <typename Interface>
constexpr bool isBareDualInterface(const IID& iid)
{
    return Interface::iid == iid && std::is_base_of_v<IDispatch, Interface> && std::is_abstract_v<Interface> &&
           !std::has_virtual_destructor_v<Interface> && !std::is_destructible_v<Interface> &&
           sizeof(Interface) == sizeof(void*);
}

// These checks run at compile time, so a broken interface stops the build; an interface added to
// the library needs its own line here.
static_assert(isBareDualInterface<_ICCryptoHelper>(IID__ICCryptoHelper));
static_assert(isBareDualInterface<_ICCertificate>(IID__ICCertificate));
static_assert(isBareDualInterface<_ICDevice>(IID__ICDevice));
static_assert(isBareDualInterface<_ICPKCS7Device>(IID__ICPKCS7Device));
static_assert(isBareDualInterface<_ICDeviceCfg>(IID__ICDeviceCfg));
static_assert(isBareDualInterface<_ICSymmetricCryptor>(IID__ICSymmetricCryptor));
static_assert(isBareDualInterface<_ICPKCS7>(IID__ICPKCS7));
static_assert(isBareDualInterface<_ICAttribute>(IID__ICAttribute));
static_assert(isBareDualInterface<_ICAttributes>(IID__ICAttributes));
static_assert(isBareDualInterface<_ICLog>(IID__ICLog));
static_assert(isBareDualInterface<_ICCryptoUtil>(IID__ICCryptoUtil));
static_assert(isBareDualInterface<_ICArchive>(IID__ICArchive));

// Holds both numbers; actual is computed by slotOf while kSlots is initialised, before any test
// runs.
struct SlotCase {
    const char* interfaceName;
    const char* method;
    long expected;
    long actual;
};

// Lets googletest name a failing case as Interface::Method instead of dumping the struct's bytes.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.interfaceName << "::" << c.method; }

// The names are stringized for the report. For an inherited method such as QueryInterface, the
// pointer refers to the base's slot, which single inheritance keeps at the front of every
// interface's vtable.
#define SLOT(Interface, Method, expected) \
    SlotCase { #Interface, #Method, expected, slotOf(&Interface::Method) }

// The inherited IUnknown and IDispatch slots 0 to 6 are checked once, through _ICDevice, because
// every interface shares them. Each interface's own methods then start at 7. Reserved slots are
// listed as well, since they hold the named methods at their numbers.
const SlotCase kSlots[] = {
    // The inherited part, seen through one of the interfaces.
    SLOT(_ICDevice, QueryInterface, 0),
    SLOT(_ICDevice, AddRef, 1),
    SLOT(_ICDevice, Release, 2),
    SLOT(_ICDevice, GetTypeInfoCount, 3),
    SLOT(_ICDevice, GetTypeInfo, 4),
    SLOT(_ICDevice, GetIDsOfNames, 5),
    SLOT(_ICDevice, Invoke, 6),

    SLOT(_ICCryptoHelper, ConvertNumber, 7),
    SLOT(_ICCryptoHelper, ConvertData, 8),
    SLOT(_ICCryptoHelper, DigestData, 9),
    SLOT(_ICCryptoHelper, VerifyData, 10),
    SLOT(_ICCryptoHelper, get_LogObject, 11),
    SLOT(_ICCryptoHelper, putref_LogObject, 12),

    SLOT(_ICCertificate, get_State, 7),
    SLOT(_ICCertificate, get_Certificate, 8),
    SLOT(_ICCertificate, put_Certificate, 9),
    SLOT(_ICCertificate, IsRevoked, 10),
    SLOT(_ICCertificate, IsSignedBy, 11),
    SLOT(_ICCertificate, VerifySignature, 12),
    SLOT(_ICCertificate, GetCertificateInfo, 13),
    SLOT(_ICCertificate, get_LogObject, 14),
    SLOT(_ICCertificate, putref_LogObject, 15),

    SLOT(_ICDevice, get_CertificateCount, 7),
    SLOT(_ICDevice, get_Certificate, 8),
    SLOT(_ICDevice, SignData, 9),
    SLOT(_ICDevice, VerifyCertificate, 10),
    SLOT(_ICDevice, Open, 11),
    SLOT(_ICDevice, Close, 12),

    SLOT(_ICPKCS7Device, get_IsSupported, 7),
    SLOT(_ICPKCS7Device, SignData, 8),
    SLOT(_ICPKCS7Device, DigestData, 9),
    SLOT(_ICPKCS7Device, GetCert, 10),
    SLOT(_ICPKCS7Device, GetCertChain, 11),
    SLOT(_ICPKCS7Device, unwrapKey, 12),
    SLOT(_ICPKCS7Device, DecryptData, 13),
    SLOT(_ICPKCS7Device, VerifyData, 14),

    SLOT(_ICDeviceCfg, get_ProgID, 7),
    SLOT(_ICDeviceCfg, get_State, 8),
    SLOT(_ICDeviceCfg, get_Param, 9),
    SLOT(_ICDeviceCfg, put_Param, 10),
    SLOT(_ICDeviceCfg, get_DeviceType, 11),
    SLOT(_ICDeviceCfg, get_LogObject, 12),
    SLOT(_ICDeviceCfg, putref_LogObject, 13),

    SLOT(_ICSymmetricCryptor, Initialize, 7),
    SLOT(_ICSymmetricCryptor, get_IsInitialized, 8),
    SLOT(_ICSymmetricCryptor, EncryptSymmetric, 9),
    SLOT(_ICSymmetricCryptor, DecryptSymmetric, 10),
    SLOT(_ICSymmetricCryptor, get_LogObject, 11),
    SLOT(_ICSymmetricCryptor, putref_LogObject, 12),

    SLOT(_ICPKCS7, get_CryptoDevice, 7),
    SLOT(_ICPKCS7, putref_CryptoDevice, 8),
    SLOT(_ICPKCS7, get_SignedAttributes, 9),
    SLOT(_ICPKCS7, get_UnsignedAttributes, 10),
    SLOT(_ICPKCS7, get_Message, 11),
    SLOT(_ICPKCS7, put_Message, 12),
    SLOT(_ICPKCS7, get_CertificateCount, 13),
    SLOT(_ICPKCS7, get_Certificate, 14),
    SLOT(_ICPKCS7, VerifyMessage, 15),
    SLOT(_ICPKCS7, GetSignedMessage, 16),
    SLOT(_ICPKCS7, get_LogObject, 17),
    SLOT(_ICPKCS7, putref_LogObject, 18),
    SLOT(_ICPKCS7, Clear, 19),
    SLOT(_ICPKCS7, SignMessages, 20),
    SLOT(_ICPKCS7, get_SignedMessage, 21),
    SLOT(_ICPKCS7, AddMessage, 22),
    SLOT(_ICPKCS7, get_MessageCount, 23),
    SLOT(_ICPKCS7, get_SignedMessageCount, 24),
    SLOT(_ICPKCS7, GetDigest, 25),
    SLOT(_ICPKCS7, get_Param, 26),
    SLOT(_ICPKCS7, put_Param, 27),

    SLOT(_ICAttribute, get_OID, 7),
    SLOT(_ICAttribute, put_OID, 8),
    SLOT(_ICAttribute, get_Type, 9),
    SLOT(_ICAttribute, put_Type, 10),
    SLOT(_ICAttribute, get_Value, 11),
    SLOT(_ICAttribute, put_Value, 12),
    SLOT(_ICAttribute, InitAttribute, 13),

    SLOT(_ICAttributes, RemoveAll, 7),
    SLOT(_ICAttributes, get_Count, 8),
    SLOT(_ICAttributes, get_ItemByOID, 9),
    SLOT(_ICAttributes, get_Item, 10),
    SLOT(_ICAttributes, Add, 11),
    SLOT(_ICAttributes, AddNew, 12),
    SLOT(_ICAttributes, Remove, 13),
    SLOT(_ICAttributes, RemoveAt, 14),

    SLOT(_ICLog, Reserved7, 7),
    SLOT(_ICLog, SetLevel, 8),
    SLOT(_ICLog, Reserved9, 9),
    SLOT(_ICLog, Reserved10, 10),
    SLOT(_ICLog, Reserved11, 11),
    SLOT(_ICLog, Reserved12, 12),
    SLOT(_ICLog, SetDirectory, 13),
    SLOT(_ICLog, Reserved14, 14),
    SLOT(_ICLog, SetFilePrefix, 15),
    SLOT(_ICLog, Reserved16, 16),
    SLOT(_ICLog, Reserved17, 17),
    SLOT(_ICLog, Reserved18, 18),
    SLOT(_ICLog, WriteLine, 19),
    SLOT(_ICLog, WriteParams, 20),
    SLOT(_ICLog, Reserved21, 21),
    SLOT(_ICLog, Reserved22, 22),
    SLOT(_ICLog, Reserved23, 23),
    SLOT(_ICLog, Reserved24, 24),
    SLOT(_ICLog, LoadSettings, 25),
    SLOT(_ICLog, RegisterModule, 26),

    SLOT(_ICCryptoUtil, Reserved7, 7),
    SLOT(_ICCryptoUtil, Reserved8, 8),
    SLOT(_ICCryptoUtil, Reserved9, 9),
    SLOT(_ICCryptoUtil, Reserved10, 10),
    SLOT(_ICCryptoUtil, Reserved11, 11),
    SLOT(_ICCryptoUtil, Reserved12, 12),
    SLOT(_ICCryptoUtil, Reserved13, 13),
    SLOT(_ICCryptoUtil, Reserved14, 14),
    SLOT(_ICCryptoUtil, Reserved15, 15),
    SLOT(_ICCryptoUtil, HashPasswordOld, 16),
    SLOT(_ICCryptoUtil, ConvertNumberBase, 17),
    SLOT(_ICCryptoUtil, Reserved18, 18),
    SLOT(_ICCryptoUtil, Reserved19, 19),
    SLOT(_ICCryptoUtil, SetLogger, 20),

    SLOT(_ICArchive, Reserved7, 7),
    SLOT(_ICArchive, Reserved8, 8),
    SLOT(_ICArchive, Reserved9, 9),
    SLOT(_ICArchive, Reserved10, 10),
    SLOT(_ICArchive, CreateArchive, 11),
    SLOT(_ICArchive, Reserved12, 12),
    SLOT(_ICArchive, SetSettings, 13),
    SLOT(_ICArchive, Reserved14, 14),
    SLOT(_ICArchive, Reserved15, 15),
    SLOT(_ICArchive, Reserved16, 16),
    SLOT(_ICArchive, Reserved17, 17),
    SLOT(_ICArchive, SetFileList, 18),
    SLOT(_ICArchive, Reserved19, 19),
    SLOT(_ICArchive, Reserved20, 20),
    SLOT(_ICArchive, Reserved21, 21),
    SLOT(_ICArchive, Reserved22, 22),
    SLOT(_ICArchive, Reserved23, 23),
    SLOT(_ICArchive, Reserved24, 24),
    SLOT(_ICArchive, Reserved25, 25),
    SLOT(_ICArchive, Reserved26, 26),
    SLOT(_ICArchive, Reserved27, 27),
    SLOT(_ICArchive, Reserved28, 28),
    SLOT(_ICArchive, SetLogger, 29),
};

#undef SLOT

// A value-parameterised suite runs one test for each entry of kSlots.
class SlotTest : public testing::TestWithParam<SlotCase> {};

// A mismatch shows both slot numbers, and PrintTo names the method.
TEST_P(SlotTest, MethodSitsAtItsSlot) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

// Each generated test name joins interface and method with an underscore, as in _ICDevice_Open.
// googletest needs these names to be unique, and each interface and method pair appears once in
// kSlots.
INSTANTIATE_TEST_SUITE_P(Keyvance, SlotTest, testing::ValuesIn(kSlots),
                         [](const testing::TestParamInfo<SlotCase>& info) {
                             return std::string(info.param.interfaceName) + "_" + info.param.method;
                         });

// The registry form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string bracedText(const GUID& g)
{
    // Holds the 38 characters of the braced form (32 hex digits, four hyphens, two braces) plus
    // the terminating NUL.
    char text[39];
    // Data1 takes eight digits, and Data2 and Data3 four each. Data4 bytes 0 and 1 form the fourth
    // group and bytes 2 to 7 the fifth. IID__ICDevice gives B2FA0367 from Data1 and 96FD from its
    // first two Data4 bytes. Each field is widened to unsigned to match %X, and the digits come
    // out upper case, as in the expected text.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned{g.Data1},
                  unsigned{g.Data2}, unsigned{g.Data3}, unsigned{g.Data4[0]}, unsigned{g.Data4[1]},
                  unsigned{g.Data4[2]}, unsigned{g.Data4[3]}, unsigned{g.Data4[4]}, unsigned{g.Data4[5]},
                  unsigned{g.Data4[6]}, unsigned{g.Data4[7]});
    // Builds the string from the NUL-terminated buffer.
    return text;
}

// One GUID constant and its expected registry text, labelled by name.
struct GuidCase {
    const char* name;
    GUID guid;
    const char* text;
};

// Names a failing GUID case by its label instead of printing the raw structure.
void PrintTo(const GuidCase& c, std::ostream* os) { *os << c.name; }

// Covers every IID, both CLSIDs and the LIBID defined by the library's headers. The expected texts
// are written out by hand, so a changed byte in a constant shows up here.
const GuidCase kGuids[] = {
    {"_ICCryptoHelper", IID__ICCryptoHelper, "{62D1D850-6AB1-4B27-A561-6A53A0F9C5E2}"},
    {"_ICCertificate", IID__ICCertificate, "{7E4C35A8-4B03-4D58-AFF5-93FCE7724D2F}"},
    {"_ICDevice", IID__ICDevice, "{B2FA0367-6270-405D-96FD-845709925075}"},
    {"_ICPKCS7Device", IID__ICPKCS7Device, "{973D9E25-FD67-40B1-ACE3-F0E6335CBEBB}"},
    {"_ICDeviceCfg", IID__ICDeviceCfg, "{D5D11321-1293-49D2-BF16-4BBB22BC2152}"},
    {"_ICSymmetricCryptor", IID__ICSymmetricCryptor, "{A64B5575-447E-4227-AF8D-C0B3990B3976}"},
    {"_ICPKCS7", IID__ICPKCS7, "{2237376E-26DC-435A-AC46-7B236D9FB888}"},
    {"_ICAttribute", IID__ICAttribute, "{58C9C6A1-C163-4F35-947A-30BFA144E63F}"},
    {"_ICAttributes", IID__ICAttributes, "{36DA4ED8-505F-419B-8FBB-F83A172193F7}"},
    {"_ICLog", IID__ICLog, "{2F5FB483-6098-4CE3-9602-90CE69C64B25}"},
    {"_ICCryptoUtil", IID__ICCryptoUtil, "{0F6D7B04-B770-4020-96A7-5312CBC94933}"},
    {"_ICArchive", IID__ICArchive, "{AEB3CFCA-8B0B-483F-BF59-A8D0EFF26232}"},
    {"Logger", CLSID_QXLog, "{F755CB0B-32A7-4FD1-86C7-D8E91F4A05C0}"},
    {"Archive", CLSID_Archive, "{7DBF79E6-1D60-460E-8E1C-8C00119C5C3C}"},
    {"Keyvance", LIBID_Keyvance, "{2F3866BE-8207-40C2-926A-8690956676E3}"},
};

// A value-parameterised suite runs one test for each entry of kGuids.
class GuidTest : public testing::TestWithParam<GuidCase> {};

// Compares the formatted constant against the literal text, so an error in either the GUID or the
// formatter fails the case.
TEST_P(GuidTest, MatchesItsRegisteredText) { EXPECT_EQ(bracedText(GetParam().guid), GetParam().text); }

// Test names are the labels, which are unique, and which use only letters and underscores as
// googletest requires.
INSTANTIATE_TEST_SUITE_P(Keyvance, GuidTest, testing::ValuesIn(kGuids),
                         [](const testing::TestParamInfo<GuidCase>& info) { return std::string(info.param.name); });

}  // namespace
