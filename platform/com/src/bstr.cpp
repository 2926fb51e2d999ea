// BSTR allocation. Memory layout: [uint32 byte length][data][zero bytes],
// the BSTR points at the data. The tail is three zero bytes at least, so a
// reader stops whether it walks bytes or UTF-16 units, even when the byte
// length is odd.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "oleauto_internal.h"

namespace {

using LengthPrefix = std::uint32_t;
constexpr std::size_t kPrefixSize = sizeof(LengthPrefix);
constexpr std::size_t kTailSize = 3;
// The byte length must fit in the prefix together with the prefix and the
// tail, so nothing near UINT_MAX can wrap the allocation size.
constexpr std::size_t kMaxByteLength = std::numeric_limits<LengthPrefix>::max() - kPrefixSize - kTailSize;

char* blockOf(BSTR bstr) { return reinterpret_cast<char*>(bstr) - kPrefixSize; }

// A zeroed BSTR of byteLength bytes, or NULL when it cannot be had.
BSTR allocateBytes(std::size_t byteLength)
{
    if (byteLength > kMaxByteLength)
        return nullptr;
    auto* block = static_cast<char*>(std::calloc(1, kPrefixSize + byteLength + kTailSize));
    if (!block)
        return nullptr;
    const auto prefix = static_cast<LengthPrefix>(byteLength);
    std::memcpy(block, &prefix, sizeof prefix);
    return reinterpret_cast<BSTR>(block + kPrefixSize);
}

BSTR allocateChars(const OLECHAR* source, UINT length)
{
    if (length > kMaxByteLength / sizeof(OLECHAR))
        return nullptr;
    BSTR bstr = allocateBytes(std::size_t{length} * sizeof(OLECHAR));
    if (bstr && source)
        std::memcpy(bstr, source, std::size_t{length} * sizeof(OLECHAR));
    return bstr;
}

std::size_t lengthOf(const OLECHAR* psz)
{
    std::size_t n = 0;
    while (psz[n] != 0)
        ++n;
    return n;
}

// Replaces *pbstr by fresh, freeing the old string only once the new one
// exists (the source may live inside the old string).
INT replace(BSTR* pbstr, BSTR fresh)
{
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    const std::size_t length = lengthOf(psz);
    if (length > std::numeric_limits<UINT>::max())
        return nullptr;
    return allocateChars(psz, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) { return allocateChars(strIn, ui); }

BSTR SysAllocStringByteLen(const char* psz, UINT len)
{
    BSTR bstr = allocateBytes(len);
    if (bstr && psz)
        std::memcpy(bstr, psz, len);
    return bstr;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr)
        return FALSE;
    BSTR fresh = SysAllocString(psz);
    if (psz && !fresh)
        return FALSE;
    return replace(pbstr, fresh);
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (!pbstr)
        return FALSE;
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh)
        return FALSE;
    return replace(pbstr, fresh);
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString)
        std::free(blockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    LengthPrefix prefix;
    std::memcpy(&prefix, blockOf(bstr), sizeof prefix);
    return prefix;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

namespace winplat::detail {

BSTR copyBstr(BSTR source)
{
    if (!source)
        return nullptr;
    return SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
}

}  // namespace winplat::detail
