// The frame every COM method and support routine of the crypto servers runs
// in, so that no class repeats it by hand:
//
//  1. open the log scope "[<class>:<instance>](<method>)" and write "begin";
//  2. test the out pointers in the order given: the first NULL one gives the
//     error line "parametr <name> je NULL" and E_POINTER, status unwritten;
//  3. run the work in a guarded region: the work returns 0 or a status code
//     (argument checks return frame.fail(code, text)); an exception becomes a
//     status code: the certificate kit's first code 8 gives ECer_BADPASSWORD,
//     any other kit code ECer_KITERROR (error line "catch error - " and the
//     kit's description), anything else ECer_UNEXPECTED ("catch - UnknowError");
//  4. report it: an ST method returns S_OK and writes the status to *pVal, an
//     HR method returns the status as its HRESULT;
//  5. write "end" and close the scope, on every path.
//
//   HRESULT clsBaltimore::ConvertNumber(BSTR NumberIn, LONG Base, BSTR* NumberOut, LONG* pVal)
//   {
//       return common::runStMethod(logOwner(), "ConvertNumber", pVal, {{"NumberOut", NumberOut}, {"pVal", pVal}},
//           [&](common::MethodFrame& frame) -> HRESULT {
//               if (!NumberIn)
//                   return frame.fail(ECer_BADARGUMENT, "parametr NumberIn je NULL");
//               ...
//               return S_OK;
//           });
//   }
//
// Frame lines (begin, pointer and catch lines, end) carry the source line of
// the runStMethod/runHrMethod/runRoutine call (the line where the call
// starts); lines the work writes through the frame carry their own. The
// `line` parameters default to the caller's line (__builtin_LINE(), which g++
// and clang both offer). Every line is written at level 3.
#pragma once

#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "winplat/wintypes.h"

namespace common {

// The instance number of scopes that belong to no object.
inline constexpr LONG kNoInstance = -1;

// Who a log scope belongs to: a class by its log name and the object's
// instance number, or a group of routines without a number.
struct LogOwner {
    const char* logName;
    LONG instance = kNoInstance;
};

// Routines that belong to no object: "[Support](<routine>)" and
// "[Baltimore](<routine>)".
inline constexpr LogOwner kSupportRoutines{"Support"};
inline constexpr LogOwner kBaltimoreRoutines{"Baltimore"};

// An out pointer that a method needs, with the name its error line uses.
struct RequiredPointer {
    const char* name;
    const void* pointer;
};

class MethodFrame {
public:
    // Opens the scope and writes "begin".
    MethodFrame(LogOwner owner, const char* method, LONG line) noexcept;
    // Writes "end" and closes the scope.
    ~MethodFrame();
    MethodFrame(const MethodFrame&) = delete;
    MethodFrame& operator=(const MethodFrame&) = delete;

    // A plain line (UTF-8 text).
    void write(std::string_view text, LONG line = __builtin_LINE()) const noexcept;
    // An error line: text directly followed by detail (ANSI, may be NULL).
    void error(std::string_view text, const char* detail = nullptr,
               LONG line = __builtin_LINE()) const noexcept;
    // Writes the error line and gives back `status`, for
    //   return frame.fail(ECer_BADARGUMENT, "neznamy parametr");
    HRESULT fail(HRESULT status, std::string_view text,
                 LONG line = __builtin_LINE()) const noexcept;

    // Tests the pointers in order; at the first NULL one writes
    // "parametr <name> je NULL" and gives false.
    bool pointersPresent(std::initializer_list<RequiredPointer> pointers) const noexcept;

    // Only inside a catch handler: writes the error line of the exception
    // being handled and gives its status code (see the top of this file).
    HRESULT statusOfCaughtException() const noexcept;

private:
    LONG depth_;
    LONG line_;
};

// Runs an ST method: S_OK, with the work's status (or the caught exception's)
// in *pVal; E_POINTER for a missing pointer. pVal belongs in `pointers` where
// the method tests it; if it is not listed, it is tested after them.
template <class Work>
HRESULT runStMethod(LogOwner owner, const char* method, LONG* pVal, std::initializer_list<RequiredPointer> pointers,
                    Work&& work, LONG line = __builtin_LINE()) noexcept
{
    static_assert(std::is_convertible_v<std::invoke_result_t<Work&, MethodFrame&>, HRESULT>,
                  "the work returns its status");
    MethodFrame frame(owner, method, line);
    if (!frame.pointersPresent(pointers) || !frame.pointersPresent({{"pVal", pVal}}))
        return E_POINTER;
    HRESULT status;
    try {
        status = work(frame);
    } catch (...) {
        status = frame.statusOfCaughtException();
    }
    *pVal = status;
    return S_OK;
}

// Runs an HR method: the work's status (or the caught exception's) is the
// HRESULT; E_POINTER for a missing pointer.
template <class Work>
HRESULT runHrMethod(LogOwner owner, const char* method, std::initializer_list<RequiredPointer> pointers, Work&& work,
                    LONG line = __builtin_LINE()) noexcept
{
    static_assert(std::is_convertible_v<std::invoke_result_t<Work&, MethodFrame&>, HRESULT>,
                  "the work returns its status");
    MethodFrame frame(owner, method, line);
    if (!frame.pointersPresent(pointers))
        return E_POINTER;
    try {
        return work(frame);
    } catch (...) {
        return frame.statusOfCaughtException();
    }
}

// Runs a routine that belongs to no object ("[Support](<routine>)"): the
// work's result, or after a caught exception (logged as above) a
// value-initialised result (false, NULL, 0, an empty object).
template <class Work>
auto runRoutine(LogOwner owner, const char* routine, Work&& work,
                LONG line = __builtin_LINE()) noexcept
    -> std::invoke_result_t<Work&, MethodFrame&>
{
    using Result = std::invoke_result_t<Work&, MethodFrame&>;
    MethodFrame frame(owner, routine, line);
    try {
        return work(frame);
    } catch (...) {
        frame.statusOfCaughtException();
        if constexpr (!std::is_void_v<Result>)
            return Result{};
    }
}

}  // namespace common
