// Settings of the patch program that an installation may change, read from
// the client's key under HKEY_LOCAL_MACHINE (SOFTWARE\Tellaris\corvanta)
// each time they are asked for. They are read quietly (no entry line); a
// missing or unusable value gives the default, and an unusable one is
// reported by one error line that does not show the value.
//
//   InternetBankingAddress  REG_SZ   the web address of the bank's internet
//                                    banking, named in login message 9012,
//                                    not empty; default
//                                    kDefaultInternetBankingAddress
//   HashSeed                REG_SZ (decimal) or REG_DWORD: the seed constant
//                                    of the password hash, -32768 to -1;
//                                    default kDefaultHashSeed
//   HashPad                 REG_SZ   the pad of the password hash, not empty;
//                                    default kDefaultHashPad
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dbmender {

inline constexpr const char* kDefaultInternetBankingAddress = "https://ib.corvanta.cz/";
inline constexpr std::int16_t kDefaultHashSeed = -1;
inline constexpr const char* kDefaultHashPad = "Tg5wPn3K:)";

// The name of the first setting above that is present but unusable (wrong
// type, empty, out of range), or none. The start-up refuses to run with
// one: a mistyped HashSeed would otherwise turn every login away with a
// wrong-password message.
std::optional<std::string> FirstUnusableSetting();

std::string InternetBankingAddress();
std::int16_t HashSeed();
std::string HashPad();

}  // namespace dbmender
