// Identifiers of the interface contract: data formats, certificate states and
// details, device parameters, states, kinds and capabilities, and the
// parameters of the PKCS#7 object. They travel as LONG arguments; the enum
// types only give the values a name and a home. Status codes live with the
// method frame, not here.
#pragma once

#include "winplat/wintypes.h"

// Forms in which data crosses the interfaces: every Format, DataFormatIn and
// DataFormatOut argument, and the conversion of the helper object.
enum ECDataFormat : LONG {
    ECdf_BINARY = 1,         // bytes carried in a BSTR, as many as its byte length
    ECdf_STRING = 2,         // the same as ECdf_BINARY
    ECdf_HEX16 = 3,          // hexadecimal text, two digits per byte
    ECdf_BASE64 = 4,         // Base64 text, one line, "=" padded
    ECdf_FILEPATH = 5,       // the BSTR names a file that holds (or receives) the bytes
    ECdf_HEX16REVERSED = 6,  // hexadecimal text with the last byte first
    ECdf_UNICODE = 7,        // UTF-16 text; converted only to and from ECdf_UTF8
    ECdf_UTF8 = 8,           // UTF-8 bytes carried one per character
    ECdf_ANSI = 9,           // text taken as ANSI bytes; input only
};

// What the certificate object's get_State reports, in the order it tests.
enum ECCertificateState : LONG {
    ECcs_NOTLOADED = -1,   // no certificate is loaded
    ECcs_OK = 0,           // fit for signing
    ECcs_SHORTKEY = 1,     // public key shorter than 1024 bits
    ECcs_NOSIGNUSAGE = 2,  // key usage unfit for signing (never reported)
    ECcs_NOTSIGNED = 3,    // the certificate carries no signature
    ECcs_SELFSIGNED = 4,   // issuer name equals subject name
    ECcs_NOTVALID = 5,     // outside its validity period, or the state could not be found
};

// Details that the certificate object's GetCertificateInfo returns as text.
enum ECCertificateDetail : LONG {
    ECcd_VERSION = 1,       // "V1", "V2", "V3"
    ECcd_SERIALNUMBER = 2,  // upper-case hexadecimal, most significant byte first
    ECcd_ISSUER = 3,        // issuer name
    ECcd_SUBJECT = 4,       // subject name
    ECcd_NOTBEFORE = 5,     // start of the validity period
    ECcd_NOTAFTER = 6,      // end of the validity period
    ECcd_FINGERPRINT = 7,   // SHA-1 of the DER, hexadecimal, last byte first
    ECcd_UID = 8,           // the client identifier from the certificate's extension
};

// Device parameter ids of _ICDeviceCfg get_Param and put_Param; values always
// travel as text. Id 6 is unused. The PKCS#12 device knows only
// ECdp_FILENAME and accepts (and ignores) 11 to 13; the card device knows
// the rest.
enum ECDeviceParam : LONG {
    ECdp_FILENAME = 1,                 // path of the PKCS#12 file
    ECdp_PKCS11DLL = 2,                // file name of the vendor's PKCS#11 library
    ECdp_PKCS11PINLASTTRY = 3,         // "1" when the card's last PIN try is left
    ECdp_PKCS11CERTIFICATEFILTER = 4,  // "0" every certificate counts, "1" only usable ones
    ECdp_PKCS11PINPAD = 5,             // "1" when the reader has a PIN pad
    ECdp_PKCS11NOLOGIN = 7,            // "1" when the card needs no login
    ECdp_PKCS11TOKENFLAGS = 8,         // the card's token flags in decimal
    ECdp_PKCS11PINCHANGE = 9,          // reading it runs the card library's PIN change
    ECdp_PKCS11LANGUAGE = 10,          // language of the card library's dialogs
    ECdp_PKCS11HASHMECHANISM = 11,     // signing mechanism, unsigned decimal
    ECdp_PKCS11SIGNPOLICYSWITCH = 12,  // sign-policy switch, "0" or "1"
    ECdp_PKCS11SIGNPOLICYDATA = 13,    // sign-policy data
    ECdp_PKCS11APPSTYLE = 14,          // application style text
    ECdp_PKCS11LIBVERSION = 15,        // card library version "major.minor"
    ECdp_PKCS11PARENTHWND = 16,        // parent window handle as text
};

// Device states of _ICDeviceCfg get_State. The PKCS#12 device answers only
// ECds_NOTREADY and ECds_READY.
enum ECDeviceState : LONG {
    ECds_NOTREADY = 0,       // not usable, or no state could be found
    ECds_READY = 1,          // the file opens; or one recognised card that needs a login
    ECds_NOREADER = 2,       // no card reader
    ECds_NOCARD = 3,         // no recognised card
    ECds_MORECARDS = 4,      // more than one recognised card
    ECds_NOPINREQUIRED = 5,  // one card that needs no login, or a session already exists
    ECds_PINLOCKED = 6,      // the user or security-officer PIN is locked
};

// Device kinds of _ICDeviceCfg get_DeviceType.
enum ECDeviceType : LONG {
    ECdt_PKCS12 = 1,  // key and certificate in a PKCS#12 file
    ECdt_PKCS11 = 2,  // key and certificate on a smart card
};

// Capability ids of _ICPKCS7Device get_IsSupported, each naming one of its slots.
enum ECFunction : LONG {
    ECfn_SIGNDATA = 1,
    ECfn_DIGESTDATA = 2,
    ECfn_GETCERT = 3,
    ECfn_GETCERTCHAIN = 4,
    ECfn_DECRYPTDATA = 5,
    ECfn_VERIFYDATA = 6,
    ECfn_UNWRAPKEY = 7,
};

// Answers of _ICPKCS7Device get_IsSupported. Only ECis_SUPPORTED means yes.
enum ECIsSupported : LONG {
    ECis_UNKNOWN = -1,  // an id the device does not know
    ECis_SUPPORTED = 0,
    ECis_NOTSUPPORTED = 1,
};

// Parameter ids of _ICPKCS7 get_Param and put_Param; values "0" or "1".
enum ECPKCS7Param : LONG {
    ECmp_SIGNLOGGING = 1,    // "1": write raw debug dumps of the signing steps
    ECmp_AUTOMECHANISM = 2,  // "1": SignMessages sets the device's signing mechanism itself
};
