// clsUser: the logged-in user as the login logic hands it back: the database
// login the rest of the program uses, the user's language, and the crypto
// device and certificate that verified a certificate user (released with the
// object). Fields the program carries but never reads are left out.
#pragma once

#include <cstdint>
#include <string>

#include "keyvance/certificate.h"
#include "keyvance/device.h"
#include "winplat/comptr.h"

namespace dbmender {

struct clsUser {
    std::string Full_name;
    bool IsGlobal = false;            // a certificate user (not a local one)
    std::int32_t languageID = 0;      // 1029 Czech, 1033 English
    bool IsIDDI = false;              // the login name is the certificate's client identifier
    std::string PathToCetificate;     // the certificate file of a file login
    winplat::ComPtr<_ICDevice> CryptoDevice;
    winplat::ComPtr<_ICCertificate> Certificate;
    std::string DBUserID;             // the SQL Server login name
    std::string DBPassword;           // its password (a hash); empty: no login took place
    std::int32_t LoginType = 0;       // 0 certificate file, 1 chip card, 2 local user
    bool IsReaderPINPad = false;
    bool IsNewHash = false;
};

}  // namespace dbmender
