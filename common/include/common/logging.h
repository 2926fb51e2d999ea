// The logging module of a crypto server. It keeps, per server library, one
// reference to the host's logger (_ICLog), the handle the module registered
// under on it, and the stack of open log scopes, and composes every line:
//
//   <module name><scope>\t<scope>\t...<message>[<detail>][\t(line:<n>)]
//
// e.g. "Cryptalon[clsBaltimore:3](ConvertNumber)\tbegin\t(line:51)".
// The state lives in the static library that each server links, so each
// server (hidden visibility, loaded RTLD_LOCAL) has its own. A host may call
// the server's objects on several threads at once: the logger reference is
// shared by all of them (the last one set serves every object) and is read
// and replaced under a lock, while the open scopes belong to the thread whose
// calls opened them, and each line is composed in its writer's own buffer.
//
// Logging never fails its caller: nothing here throws, and the results only
// report whether a line went out. A line written while no logger is set is
// dropped. When the server library is unloaded (or the process ends) the
// module closes all scopes and releases a logger that is still set.
#pragma once

#include <string_view>

#include "keyvance/iclog.h"
#include "winplat/comptr.h"

// Level of every line of the crypto servers; only the build line uses 1.
inline constexpr LONG kLogLevelInfo = 1;
inline constexpr LONG kLogLevelDetail = 3;

// Replaces the module's logger by `object` (its _ICLog), registers the module
// on it under `moduleName` and, when the module had no logger before, writes
// the build line "<moduleName> (Build:<date> <time>)" at level 1. NULL, or an
// object without _ICLog, leaves the module without a logger. Frees
// `moduleName` on every path. True when a logger is set afterwards.
bool LogSetObject(IUnknown* object, BSTR moduleName) noexcept;

// Stores the logger with a new reference in *out; false (and *out untouched)
// when no logger is set or out is NULL.
bool LogGetObject(_ICLog** out) noexcept;

bool LogHasObject() noexcept;

// Releases the module's reference and clears the logger; true also when none
// was set.
bool LogReleaseObject() noexcept;

// The current logger with a reference of the caller's own (empty when none),
// for handing it on to objects of other servers: another thread may replace
// the module's logger meanwhile, and the reference keeps this one alive.
winplat::ComPtr<_ICLog> LogCurrentObject() noexcept;

// Opens a scope whose text is classText, then ":" and id when id >= 0, then
// methodText when not NULL. 8-bit texts are in the ANSI code page. Returns the
// new depth (1 for the first scope), or -1 when the scope could not be opened.
LONG LogPush(const char* classText, const char* methodText, LONG id) noexcept;

// Closes scopes from the top down to depth - 1 remaining ones: LogPop(0)
// closes all, a depth above the stack closes none. A negative depth (a failed
// LogPush) changes nothing and gives false.
bool LogPop(LONG depth) noexcept;

// A new BSTR (the caller frees it): the module name and every open scope
// followed by a TAB, bottom first.
BSTR LogPrefix() noexcept;

// Writes a line at `level`; line < 0 leaves out the "\t(line:n)" suffix.
// Frees `message`. True when the logger took the line (WriteLine gave S_OK).
bool LogWrite(BSTR message, LONG level, LONG line) noexcept;

// Writes an error line at level 3: the message directly followed by `detail`
// (8-bit ANSI text, may be NULL), with line breaks flattened so the entry
// stays one line. Frees `message`. The logger's flag when it took the line,
// else 0.
VARIANT_BOOL LogWriteError(BSTR message, const char* detail, LONG line) noexcept;

// In place: LF becomes TAB, CR becomes a space.
void LogFlattenLines(BSTR* text) noexcept;

// Our own code's forms of the two writers: the message as UTF-8 text (as C++
// literals are), everything else as above.
//   LogWrite("getPKIDevice: OK", kLogLevelDetail, __LINE__);
bool LogWrite(std::string_view message, LONG level, LONG line) noexcept;
VARIANT_BOOL LogWriteError(std::string_view message, const char* detail, LONG line) noexcept;
