// The five classes of the Cryptalon server as a client sees them: ProgIDs,
// CLSIDs, the default dispinterface and the custom interfaces each answers,
// and the contract's other interfaces, which none of them may answer beyond
// its own.
#pragma once

#include <string>
#include <vector>

#include "winplat/wintypes.h"

namespace cryptalon_test {

struct NamedInterface {
    const char* name;
    IID iid;
};

struct ServerClass {
    std::string name;        // "clsBaltimore"
    std::string clsid;       // as the registration spells it
    NamedInterface defaultDispinterface;
    std::vector<NamedInterface> customInterfaces;

    std::u16string progId() const;          // "Cryptalon.clsBaltimore"
    std::u16string versionedProgId() const;  // "Cryptalon.clsBaltimore.1"
};

const std::vector<ServerClass>& serverClasses();

// Every interface of the contract (devices, certificate, helper, cryptor,
// PKCS#7, attributes, logger, client components).
const std::vector<NamedInterface>& contractInterfaces();

// The text of a GUID literal given in braces; fails the test for a bad one.
GUID guidOf(const char* text);

}  // namespace cryptalon_test
