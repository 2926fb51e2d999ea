// The status codes that the crypto servers report, one meaning each across
// all modules: an ST method writes one of them to its trailing status
// argument, an HR method returns it as its HRESULT. 0 means success.
#pragma once

#include "winplat/wintypes.h"

inline constexpr HRESULT ECer_UNEXPECTED = static_cast<HRESULT>(0x80041001u);        // unmapped exception
inline constexpr HRESULT ECer_FILEOPEN = static_cast<HRESULT>(0x80041002u);          // file cannot be opened or read
inline constexpr HRESULT ECer_FILEWRITE = static_cast<HRESULT>(0x80041003u);         // output file cannot be written
inline constexpr HRESULT ECer_HEXDECODE = static_cast<HRESULT>(0x80041004u);         // bad hexadecimal text
inline constexpr HRESULT ECer_SAFEARRAYCREATE = static_cast<HRESULT>(0x80041005u);   // output array not created
inline constexpr HRESULT ECer_ALLOC = static_cast<HRESULT>(0x80041006u);             // no data block, buffer or BSTR
inline constexpr HRESULT ECer_BADDATAFORMAT = static_cast<HRESULT>(0x80041007u);     // input of the wrong form
inline constexpr HRESULT ECer_SAFEARRAYLOCK = static_cast<HRESULT>(0x80041008u);     // array data not reachable
inline constexpr HRESULT ECer_SIGNATUREMISMATCH = static_cast<HRESULT>(0x80041009u); // signature does not verify
inline constexpr HRESULT ECer_FILENOTFOUND = static_cast<HRESULT>(0x8004100Au);      // named file does not exist
inline constexpr HRESULT ECer_CERTNOTLOADED = static_cast<HRESULT>(0x8004100Bu);     // no usable certificate
inline constexpr HRESULT ECer_CERTREVOKED = static_cast<HRESULT>(0x8004100Cu);       // certificate listed in the CRL
inline constexpr HRESULT ECer_CRLOUTDATED = static_cast<HRESULT>(0x8004100Du);       // CRL next-update passed
inline constexpr HRESULT ECer_NOTSIGNEDBYCA = static_cast<HRESULT>(0x8004100Eu);     // not signed by the given CA
inline constexpr HRESULT ECer_NOPRIVATEKEY = static_cast<HRESULT>(0x8004100Fu);      // private key not found
inline constexpr HRESULT ECer_NOCERTIFICATE = static_cast<HRESULT>(0x80041010u);     // certificate not found or unreadable
inline constexpr HRESULT ECer_SHORTKEY = static_cast<HRESULT>(0x80041011u);          // public key under 1024 bits
inline constexpr HRESULT ECer_CERTNOTSIGNED = static_cast<HRESULT>(0x80041012u);     // certificate not signed
inline constexpr HRESULT ECer_SELFSIGNED = static_cast<HRESULT>(0x80041013u);        // certificate self-signed
inline constexpr HRESULT ECer_NOPROVIDER = static_cast<HRESULT>(0x80041014u);        // software crypto provider missing
inline constexpr HRESULT ECer_SIGNCHECK = static_cast<HRESULT>(0x80041015u);         // fresh signature fails its check
inline constexpr HRESULT ECer_NOCERTOBJECT = static_cast<HRESULT>(0x80041016u);      // object cannot be created or filled
inline constexpr HRESULT ECer_NOTFOUND = static_cast<HRESULT>(0x80041017u);          // requested item absent
inline constexpr HRESULT ECer_DUPLICATE = static_cast<HRESULT>(0x80041018u);         // attribute OID already present
inline constexpr HRESULT ECer_EMPTYMESSAGE = static_cast<HRESULT>(0x80041019u);      // message NULL or empty
inline constexpr HRESULT ECer_NODEVICE = static_cast<HRESULT>(0x8004101Au);          // no crypto device set
inline constexpr HRESULT ECer_NOHELPER = static_cast<HRESULT>(0x8004101Bu);          // helper object not created
inline constexpr HRESULT ECer_BADARGUMENT = static_cast<HRESULT>(0x8004101Cu);       // argument NULL, empty or out of range
inline constexpr HRESULT ECer_KITERROR = static_cast<HRESULT>(0x8004101Du);          // certificate kit failure, code not 8
inline constexpr HRESULT ECer_SESSIONKEY = static_cast<HRESULT>(0x8004101Eu);        // session key missing or bad
inline constexpr HRESULT ECer_TEXTCONVERSION = static_cast<HRESULT>(0x8004101Fu);    // text code-page conversion failed
// 0x80041020 is not used.
inline constexpr HRESULT ECer_VERIFYMESSAGE = static_cast<HRESULT>(0x80041021u);     // PKCS#7 message not decoded or verified
inline constexpr HRESULT ECer_BADPASSWORD = static_cast<HRESULT>(0x80041022u);       // certificate kit failure code 8
inline constexpr HRESULT ECer_NOLIBRARY = static_cast<HRESULT>(0x80041023u);         // PKCS#11 library not usable
inline constexpr HRESULT ECer_NOTOKEN = static_cast<HRESULT>(0x80041024u);           // no slot or no card
inline constexpr HRESULT ECer_NOSESSION = static_cast<HRESULT>(0x80041025u);         // no PKCS#11 session
inline constexpr HRESULT ECer_LOGIN = static_cast<HRESULT>(0x80041026u);             // card login failed
inline constexpr HRESULT ECer_PININCORRECT = static_cast<HRESULT>(0x80041027u);      // wrong PIN
inline constexpr HRESULT ECer_PINLOCKED = static_cast<HRESULT>(0x80041028u);         // PIN locked
inline constexpr HRESULT ECer_TOKEN = static_cast<HRESULT>(0x80041029u);             // card or object operation failed
inline constexpr HRESULT ECer_ALREADYLOGGEDIN = static_cast<HRESULT>(0x8004102Au);   // user already logged in
inline constexpr HRESULT ECer_MOREPUBLICKEYS = static_cast<HRESULT>(0x8004102Bu);    // several public keys for the certificate
inline constexpr HRESULT ECer_MECHANISM = static_cast<HRESULT>(0x8004102Cu);         // mechanism not supported by the card
inline constexpr HRESULT ECer_CANCELLED = static_cast<HRESULT>(0x8004102Du);         // user cancelled
inline constexpr HRESULT ECer_MORETOKENS = static_cast<HRESULT>(0x8004102Eu);        // several cards present
inline constexpr HRESULT ECer_PINCHANGE = static_cast<HRESULT>(0x8004102Fu);         // PIN change failed
inline constexpr HRESULT ECer_DEVICEREMOVED = static_cast<HRESULT>(0x80041030u);     // card removed during PIN change
inline constexpr HRESULT ECer_VENDORSETTING = static_cast<HRESULT>(0x80041031u);     // vendor setting refused
inline constexpr HRESULT ECer_DEVICEERROR = static_cast<HRESULT>(0x80041032u);       // card library device error
inline constexpr HRESULT ECer_ARGUMENTSBAD = static_cast<HRESULT>(0x80041033u);      // card library: bad arguments
inline constexpr HRESULT ECer_SIGNPOLICY = static_cast<HRESULT>(0x80041034u);        // sign-policy setting rejected
inline constexpr HRESULT ECer_SIGNFAILED = static_cast<HRESULT>(0x80041064u);        // nothing to sign, or no signed result
