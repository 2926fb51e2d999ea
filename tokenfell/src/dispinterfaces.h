// The default dispinterface of the Tokenfell class: an empty dual named after
// the class with a leading underscore. The object hands it out as its
// IUnknown and IDispatch; it is the only interface that reports error
// information through ISupportErrorInfo.
#pragma once

#include "winplat/unknwn.h"

struct _clsPKCS11Device : IDispatch {
    static constexpr IID iid = {0x9DFB22F6, 0x2882, 0x4377, {0xBC, 0x79, 0x6D, 0xE4, 0xE1, 0x00, 0xC4, 0x66}};

protected:
    ~_clsPKCS11Device() = default;
};
