// The default dispinterfaces of the Cryptalon classes: empty duals, one per
// class, each named after its class with a leading underscore. An object
// hands one out as its IUnknown and IDispatch; only these report error
// information through ISupportErrorInfo.
#pragma once

#include "winplat/unknwn.h"

struct _clsBaltimore : IDispatch {
    static constexpr IID iid = {0xC9255DEB, 0x3D49, 0x4EF4, {0xBD, 0xD6, 0x41, 0x24, 0xB3, 0x34, 0xE6, 0x86}};

protected:
    ~_clsBaltimore() = default;
};

struct _clsCertificateX509 : IDispatch {
    static constexpr IID iid = {0xFD92D2B8, 0x5963, 0x4273, {0x9B, 0x22, 0x0B, 0x1F, 0x7E, 0xF0, 0x6C, 0xB0}};

protected:
    ~_clsCertificateX509() = default;
};

struct _clsPKCS12Device : IDispatch {
    static constexpr IID iid = {0x088A35E8, 0x2832, 0x4F8B, {0xA4, 0xF3, 0x62, 0xFE, 0x08, 0x05, 0x15, 0xA6}};

protected:
    ~_clsPKCS12Device() = default;
};

struct _clsSymmetricCryptor : IDispatch {
    static constexpr IID iid = {0x2BA0FEB5, 0xA203, 0x4CB0, {0xA7, 0xB0, 0x79, 0x5E, 0xEC, 0x9E, 0xDE, 0xA2}};

protected:
    ~_clsSymmetricCryptor() = default;
};

struct _clsCryptProtectData : IDispatch {
    static constexpr IID iid = {0x8BEB645D, 0xF461, 0x4B8B, {0xAD, 0x73, 0x38, 0x78, 0xA6, 0x60, 0xB5, 0x44}};

protected:
    ~_clsCryptProtectData() = default;
};
