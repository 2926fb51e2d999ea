#include "program_error.h"

#include <exception>
#include <new>
#include <utility>

namespace dbmender {

ProgramError::ProgramError(std::int32_t number, std::string description, std::string source)
    : std::runtime_error(description), number_(number), source_(std::move(source)), description_(std::move(description))
{
}

PendingError CurrentError() noexcept
{
    const std::exception_ptr pending = std::current_exception();
    if (!pending)
        return {};
    try {
        try {
            std::rethrow_exception(pending);
        } catch (const ProgramError& error) {
            return {error.number(), error.source(), error.description()};
        } catch (const std::bad_alloc&) {
            return {kErrorOutOfMemory, kProgramErrorSource, "Out of memory"};
        } catch (const std::exception& error) {
            return {kErrorInternal, kProgramErrorSource, error.what()};
        } catch (...) {
            return {kErrorInternal, kProgramErrorSource, "Internal error"};
        }
    } catch (...) {
        // Copying the texts ran out of memory: report what is left.
        return {kErrorOutOfMemory, {}, {}};
    }
}

}  // namespace dbmender
