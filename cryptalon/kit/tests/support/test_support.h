// Test support of the certificate kit: a temporary folder per test, running a
// program without a shell, hexadecimal text, and expectations on the kit's
// exception.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "certkit/bytes.h"
#include "common/kit_exception.h"

namespace kittest {

// A fresh folder under the system temporary folder, removed with its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;  // exit status, or 128 + signal number
    std::string output;
    std::string errors;
};

// Runs argv[0] (looked up in PATH) without a shell, standard input empty.
CommandResult runCommand(const std::vector<std::string>& argv);
// runCommand that throws std::runtime_error (with the command line and its
// standard error) unless the program exits with 0; gives standard output.
std::string runChecked(const std::vector<std::string>& argv);

std::string toHex(certkit::ByteView bytes);  // upper case
certkit::Bytes fromHex(std::string_view hex);
certkit::Bytes readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, certkit::ByteView bytes);
void writeText(const std::filesystem::path& file, std::string_view text);

// Runs `action`, which must throw common::KitException; gives the exception.
template <class Action>
common::KitException expectKitError(Action&& action)
{
    try {
        action();
    } catch (const common::KitException& error) {
        return error;
    }
    ADD_FAILURE() << "no KitException was thrown";
    return common::KitException(common::KitException::kNoCode, "none");
}

}  // namespace kittest
