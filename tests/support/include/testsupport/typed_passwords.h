// Passwords with Czech letters, as the key-file tests need them: the
// characters a user types, the UTF-8 that a terminal hands openssl for them,
// and the windows-1250 bytes that the COM layer narrows them to (each byte one
// character to a reader that takes a password byte-wise).
#pragma once

#include <string_view>

namespace testsupport {

struct TypedPassword {
    std::u16string_view characters;
    std::string_view utf8;
    std::string_view cp1250;
};

// The short example: "heslož".
inline constexpr TypedPassword kHeslo{u"heslož", "heslo\xC5\xBE", "heslo\x9E"};
// kHeslo with its last letter plain: a wrong password in every spelling.
inline constexpr TypedPassword kHesloPlain{u"hesloz", "hesloz", "hesloz"};

// Ř ř š í ě ž ť č á ů ň in one password.
inline constexpr TypedPassword kCzech{u"Řeřicha šíleně žluťoučká, kůň",
                                      "\xC5\x98"
                                      "e\xC5\x99"
                                      "icha \xC5\xA1\xC3\xAD"
                                      "len\xC4\x9B \xC5\xBE"
                                      "lu\xC5\xA5"
                                      "ou\xC4\x8D"
                                      "k\xC3\xA1, k\xC5\xAF\xC5\x88",
                                      "\xD8"
                                      "e\xF8"
                                      "icha \x9A\xED"
                                      "len\xEC \x9E"
                                      "lu\x9D"
                                      "ou\xE8"
                                      "k\xE1, k\xF9\xF2"};
// kCzech with its ž plain: a wrong password in every spelling.
inline constexpr TypedPassword kCzechOneLetterOff{u"Řeřicha šíleně zluťoučká, kůň",
                                                  "\xC5\x98"
                                                  "e\xC5\x99"
                                                  "icha \xC5\xA1\xC3\xAD"
                                                  "len\xC4\x9B z"
                                                  "lu\xC5\xA5"
                                                  "ou\xC4\x8D"
                                                  "k\xC3\xA1, k\xC5\xAF\xC5\x88",
                                                  "\xD8"
                                                  "e\xF8"
                                                  "icha \x9A\xED"
                                                  "len\xEC z"
                                                  "lu\x9D"
                                                  "ou\xE8"
                                                  "k\xE1, k\xF9\xF2"};

}  // namespace testsupport
