// GetHashPassword: the password of a user's SQL Server login, derived from
// the user id and the password exactly as the client derives it, so that the
// program can log in with the logins the client created. The derivation is
// driven by the runtime's generator (RuntimeRandom) and by two settings of
// the installation, the seed constant and the pad (program_settings.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbmender {

// The 120-character hash (digits 0-9 and A-F); "" after an unexpected error.
// Neither argument is ever logged. Uses the process-wide generator, which it
// re-seeds first, so the result depends on the arguments alone.
std::string GetHashPassword(std::string_view userId, std::string_view password);

// The same with the seed and pad given (the settings' values in the call
// above), for callers that read the settings once.
std::string HashPassword(std::string_view userId, std::string_view password, std::int16_t seed, std::string_view pad);

}  // namespace dbmender
