// Test support of the certificate kit: the shared test support (a temporary
// folder per test, running a program without a shell), hexadecimal text,
// byte files, and expectations on the kit's exception.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "certkit/bytes.h"
#include "common/kit_exception.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"

namespace kittest {

using testsupport::runChecked;
using testsupport::TempFolder;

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
