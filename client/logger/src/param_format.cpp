#include "param_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "winplat/comutil.h"

namespace qxlog {

namespace {

constexpr std::size_t kMaxParamsLength = 64 * 1024;
constexpr int kMaxDepth = 8;
constexpr std::u16string_view kSeparator = u", ";

void appendAscii(std::u16string& out, std::string_view text) { out.append(text.begin(), text.end()); }

template <class Number>
void appendNumber(std::u16string& out, Number value)
{
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    appendAscii(out, {digits, static_cast<std::size_t>(end - digits)});
}

void appendQuoted(std::u16string& out, BSTR text)
{
    out.push_back(u'"');
    for (char16_t c : winplat::bstrView(text)) {
        if (c == u'"')
            out.push_back(u'"');
        out.push_back(c);
    }
    out.push_back(u'"');
}

// An OLE date: days since 1899-12-30, the fraction the time of day (for
// dates before 1899-12-30 the fraction counts forward from the day too).
void appendDate(std::u16string& out, DATE date)
{
    if (!std::isfinite(date) || date < -657435.0 || date > 2958466.0) {
        appendAscii(out, "Error(date)");
        return;
    }
    double wholeDays = std::trunc(date);
    double seconds = std::round(std::fabs(date - wholeDays) * 86400.0);
    if (seconds >= 86400.0) {
        seconds -= 86400.0;
        wholeDays += date < 0 ? -1 : 1;
    }
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    const long long days = static_cast<long long>(wholeDays) - 25569;
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const long total = static_cast<long>(seconds);
    char text[160];  // room for any value of the fields, as the compiler counts
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02ld:%02ld:%02ld", year, month, day, total / 3600,
                  total / 60 % 60, total % 60);
    appendAscii(out, text);
}

void appendCurrency(std::u16string& out, LONGLONG tenThousandths)
{
    const bool negative = tenThousandths < 0;
    const unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(tenThousandths) : static_cast<unsigned long long>(tenThousandths);
    if (negative)
        out.push_back(u'-');
    appendNumber(out, magnitude / 10000);
    unsigned long long fraction = magnitude % 10000;
    if (fraction == 0)
        return;
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04llu", fraction);
    std::string_view text(digits, 4);
    while (text.back() == '0')
        text.remove_suffix(1);
    out.push_back(u'.');
    appendAscii(out, text);
}

class ParamWriter {
public:
    explicit ParamWriter(std::u16string& out) : out_(out), limit_(out.size() + kMaxParamsLength) {}

    // The elements of an array, separated, without parentheses.
    void elements(SAFEARRAY* array, int depth);
    void value(const VARIANT& value, int depth);
    bool full() const { return out_.size() >= limit_; }

private:
    void array(SAFEARRAY* array, int depth)
    {
        if (depth >= kMaxDepth) {
            appendAscii(out_, "(...)");
            return;
        }
        out_.push_back(u'(');
        elements(array, depth + 1);
        out_.push_back(u')');
    }

    std::u16string& out_;
    std::size_t limit_;
};

void ParamWriter::elements(SAFEARRAY* array, int depth)
{
    VARTYPE elementType = VT_EMPTY;
    if (!array || FAILED(SafeArrayGetVartype(array, &elementType))) {
        appendAscii(out_, "?");
        return;
    }
    const winplat::SafeArrayAccess access(array);
    if (!access.granted()) {
        appendAscii(out_, "?");
        return;
    }
    const auto bytes = access.bytes();
    const std::size_t size = array->cbElements;
    if (size == 0)
        return;
    for (std::size_t offset = 0; offset + size <= bytes.size(); offset += size) {
        if (offset > 0)
            out_.append(kSeparator);
        if (full()) {
            appendAscii(out_, "...");
            return;
        }
        const BYTE* element = bytes.data() + offset;
        if (elementType == VT_VARIANT) {
            value(*reinterpret_cast<const VARIANT*>(element), depth);
            continue;
        }
        // Any other element type is read through a VARIANT of that type that
        // borrows the element's bytes.
        VARIANT borrowed;
        VariantInit(&borrowed);
        if (size > sizeof borrowed.llVal * 2) {
            appendAscii(out_, "?");
            continue;
        }
        borrowed.vt = elementType;
        std::memcpy(&borrowed.llVal, element, size);
        value(borrowed, depth);
    }
}

void ParamWriter::value(const VARIANT& v, int depth)
{
    if (v.vt & VT_ARRAY) {
        SAFEARRAY* nested = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
        array(nested, depth);
        return;
    }
    if (v.vt & VT_BYREF) {
        if (!v.byref) {
            appendAscii(out_, "?");
            return;
        }
        if ((v.vt & VT_TYPEMASK) == VT_VARIANT) {
            if (depth >= kMaxDepth)
                appendAscii(out_, "(...)");
            else
                value(*v.pvarVal, depth + 1);
            return;
        }
        VARIANT target;
        VariantInit(&target);
        target.vt = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
        switch (target.vt) {
        case VT_I1: case VT_UI1: target.bVal = *v.pbVal; break;
        case VT_I2: case VT_UI2: case VT_BOOL: target.iVal = *v.piVal; break;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: target.lVal = *v.plVal; break;
        case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: target.llVal = *v.pllVal; break;
        case VT_BSTR: target.bstrVal = *v.pbstrVal; break;
        case VT_UNKNOWN: case VT_DISPATCH: target.punkVal = *v.ppunkVal; break;
        default: appendAscii(out_, "?"); return;
        }
        value(target, depth);
        return;
    }
    switch (v.vt) {
    case VT_EMPTY: appendAscii(out_, "Empty"); break;
    case VT_NULL: appendAscii(out_, "Null"); break;
    case VT_I1: appendNumber(out_, static_cast<int>(v.cVal)); break;
    case VT_UI1: appendNumber(out_, static_cast<unsigned>(v.bVal)); break;
    case VT_I2: appendNumber(out_, v.iVal); break;
    case VT_UI2: appendNumber(out_, v.uiVal); break;
    case VT_I4: case VT_INT: appendNumber(out_, v.lVal); break;
    case VT_UI4: case VT_UINT: appendNumber(out_, v.ulVal); break;
    case VT_I8: appendNumber(out_, v.llVal); break;
    case VT_UI8: appendNumber(out_, v.ullVal); break;
    case VT_R4: appendNumber(out_, v.fltVal); break;
    case VT_R8: appendNumber(out_, v.dblVal); break;
    case VT_CY: appendCurrency(out_, v.llVal); break;
    case VT_DATE: appendDate(out_, v.date); break;
    case VT_BOOL: appendAscii(out_, v.boolVal ? "True" : "False"); break;
    case VT_BSTR: appendQuoted(out_, v.bstrVal); break;
    case VT_UNKNOWN: case VT_DISPATCH: appendAscii(out_, v.punkVal ? "[Object]" : "Nothing"); break;
    case VT_ERROR: {
        char text[24];
        std::snprintf(text, sizeof text, "Error(0x%08X)", static_cast<unsigned>(v.scode));
        appendAscii(out_, text);
        break;
    }
    default: appendAscii(out_, "?"); break;
    }
}

}  // namespace

void appendParams(std::u16string& out, const VARIANT* args)
{
    if (!args)
        return;
    const VARIANT* top = args;
    // A VARIANT passed on by reference (VT_BYREF | VT_VARIANT) holds the real one.
    if (top->vt == (VT_BYREF | VT_VARIANT) && top->pvarVal)
        top = top->pvarVal;
    if (top->vt == VT_EMPTY)
        return;
    ParamWriter writer(out);
    if (top->vt & VT_ARRAY) {
        SAFEARRAY* array = (top->vt & VT_BYREF) ? (top->pparray ? *top->pparray : nullptr) : top->parray;
        if (array)
            writer.elements(array, 0);
        return;
    }
    writer.value(*top, 0);
}

}  // namespace qxlog
