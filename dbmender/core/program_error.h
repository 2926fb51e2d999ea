// ProgramError: the patch program's one error type. A procedure that fails
// throws it with a number, a source and a description; the procedure's
// handler (or a caller's) catches it and writes it with LogError, which reads
// "the pending error" from the exception being handled (CurrentError).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dbmender {

// Numbers of the program's own errors start here (0x80040000).
inline constexpr std::int32_t vbObjectError = static_cast<std::int32_t>(0x80040000u);

// Numbers given to failures that did not come as a ProgramError.
inline constexpr std::int32_t kErrorOutOfMemory = 7;
inline constexpr std::int32_t kErrorPathFileAccess = 75;
inline constexpr std::int32_t kErrorInternal = 51;
// A COM class that cannot be created (not registered).
inline constexpr std::int32_t kErrorCannotCreateObject = 429;

// The source of errors that the program raises itself.
inline constexpr const char* kProgramErrorSource = "Dbmender";

class ProgramError : public std::runtime_error {
public:
    ProgramError(std::int32_t number, std::string description, std::string source = kProgramErrorSource);

    std::int32_t number() const noexcept { return number_; }
    const std::string& source() const noexcept { return source_; }
    const std::string& description() const noexcept { return description_; }

private:
    std::int32_t number_;
    std::string source_;
    std::string description_;
};

// The number, source and description of an error; number 0 with empty
// texts when there is none.
struct PendingError {
    std::int32_t number = 0;
    std::string source;
    std::string description;
};

// The error being handled: inside a catch block, the exception in flight
// (a ProgramError as it is; std::bad_alloc as error 7; any other exception
// as error 51 with its message); outside one, no error. Never throws.
PendingError CurrentError() noexcept;

}  // namespace dbmender
