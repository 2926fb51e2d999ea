// The default dispinterfaces of the Signatrix classes: empty duals, one per
// class, each named after its class with a leading underscore. An object
// hands one out as its IUnknown and IDispatch; only these report error
// information through ISupportErrorInfo.
#pragma once

#include "winplat/unknwn.h"

struct _clsPKCS7 : IDispatch {
    static constexpr IID iid = {0x936131B1, 0x9C8F, 0x4D75, {0x99, 0x18, 0xAA, 0x37, 0xEC, 0x19, 0x26, 0xAD}};

protected:
    ~_clsPKCS7() = default;
};

struct _clsAttribute : IDispatch {
    static constexpr IID iid = {0x9A3892D1, 0xC301, 0x423F, {0xBF, 0x2E, 0xA0, 0x67, 0x0F, 0x3E, 0x38, 0x56}};

protected:
    ~_clsAttribute() = default;
};

struct _clsAttributes : IDispatch {
    static constexpr IID iid = {0x1AFA28C6, 0xEE8C, 0x47BB, {0xA3, 0x88, 0xAD, 0x44, 0x3C, 0x29, 0x01, 0x8D}};

protected:
    ~_clsAttributes() = default;
};
