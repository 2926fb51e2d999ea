// Child processes started from Windows-style command lines: the command line
// is split into arguments by the Windows rules and the program is started
// directly (never through a shell), with this process's environment (plus
// any variables given for the child alone), current folder and standard
// streams, and waited for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "winplat/wintypes.h"

namespace winplat {

// Splits a command line the way a Windows program's start-up code does.
// - Arguments are separated by blanks and tabs outside double quotes.
// - The first argument (the program) ends at the first blank or tab outside
//   quotes; quotes in it only group and are dropped, and backslashes in it are
//   plain characters.
// - In every later argument, 2n backslashes before a quote give n backslashes
//   and the quote opens or closes a quoted part; 2n+1 backslashes before a
//   quote give n backslashes and a literal quote; backslashes before anything
//   else stay as they are. Inside a quoted part, "" gives one literal quote and
//   the part goes on. "" alone is an empty argument.
// The text ends at its first NUL, as a C string would. An empty or blank
// command line gives no arguments.
WINPLAT_API std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Splits a command line whose program is quoted like every later argument
// (as quoteArgument quotes it): each argument, the first too, by the
// backslash and quote rules above. A program name that holds a double quote
// or ends in a backslash comes back whole this way.
WINPLAT_API std::vector<std::string> splitArguments(std::string_view commandLine);

// Quotes one argument (not the program) so that splitCommandLine gives it back
// unchanged: as it is when it needs no quoting, else in double quotes with the
// backslashes before quotes and at its end doubled and its quotes escaped.
WINPLAT_API std::string quoteArgument(std::string_view argument);

// The command line that splitCommandLine turns back into `argv`. The program
// (argv[0]) is quoted when it holds a blank or tab; a program name cannot hold
// a double quote (Windows file names cannot), and one that does is refused
// with an empty result.
WINPLAT_API std::string buildCommandLine(const std::vector<std::string>& argv);

// How a child ended.
struct ChildExit {
    // False when the program could not be started at all; startError then
    // says why (no such file, no permission, no program named, ...).
    bool started = false;
    std::error_code startError;
    // The exit status when the child exited; 128 + the signal number when a
    // signal ended it, so that a killed child never reads as success.
    int exitCode = 0;
    // The signal that ended the child, 0 when it exited by itself.
    int signal = 0;
};

// Variables set (or replaced) in one child's environment only, on top of this
// process's: secrets meant for the child never enter this process's own
// environment, where every other child would inherit them.
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;

// Starts the program of `commandLine` (split by splitCommandLine) and waits
// for it without a time limit. Every child ends with this process: it gets
// SIGKILL when this process ends, however it ends (a start from a thread
// that ends before its child would end the child too; every start here waits
// for its child on the thread that made it). A program name without a slash is searched in
// PATH, one with a slash is taken as it stands (relative to the current
// folder).
WINPLAT_API ChildExit runAndWait(std::string_view commandLine);

// The same with the arguments given one by one (argv[0] is the program). An
// argument holding a NUL character is refused (invalid_argument).
WINPLAT_API ChildExit runAndWait(const std::vector<std::string>& argv);

// The same with `extra` added to the child's environment. A name that is
// empty or holds "=" or a NUL, or a value holding a NUL, is refused
// (invalid_argument).
WINPLAT_API ChildExit runAndWait(std::string_view commandLine, const ChildEnvironment& extra);
WINPLAT_API ChildExit runAndWait(const std::vector<std::string>& argv, const ChildEnvironment& extra);

// Starts the program of `commandLine` like runAndWait, in a process group of
// its own that ends whole: the child and everything it starts (what it
// moves to another group or session of its own accord excepted) get SIGKILL
// when the wait for the child ends, and when this process ends, however it
// ends. A program that starts helpers and may hang, an installer, leaves
// none of them working on. This costs one small extra process for as long
// as the child runs (a copy of this one that leads the group and holds
// nothing open); the group's signals from a terminal (Ctrl-C) no longer
// reach the child, which ends with this process instead.
WINPLAT_API ChildExit runGroupAndWait(std::string_view commandLine);
WINPLAT_API ChildExit runGroupAndWait(const std::vector<std::string>& argv);

// What a child wrote, with how it ended.
struct ChildOutput {
    ChildExit exit;
    std::string out;  // standard output, its first `limit` bytes
    std::string err;  // standard error, the same
};

// What runAndCapture hands a child besides its arguments.
struct CaptureOptions {
    std::string_view input;      // its standard input; empty gives /dev/null
    ChildEnvironment extra;      // added to its environment, as for runAndWait
    std::size_t limit = 64 * 1024;  // bytes kept of each output stream
};

// Starts argv like runAndWait and collects its standard output and error.
// Output beyond `options.limit` bytes is read and dropped, so a talkative
// child never blocks on a full pipe; the input is handed over whole before
// the child starts, so a child that never reads it cannot block either.
WINPLAT_API ChildOutput runAndCapture(const std::vector<std::string>& argv, const CaptureOptions& options);

// The same with /dev/null as input and nothing added to the environment.
WINPLAT_API ChildOutput runAndCapture(const std::vector<std::string>& argv, std::size_t limit = 64 * 1024);

}  // namespace winplat
