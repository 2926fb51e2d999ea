// The REGEDIT4 text form of registry keys, as `reg export` writes it and
// `reg import` reads it:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Example]
//   @="default text"
//   "Name"="text with \\ and \""
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,03      (long lists go on over lines ending in a backslash)
//   "Path"=hex(2):25,00      (REG_EXPAND_SZ; hex(7) REG_MULTI_SZ, hex(N) any type)
//   "Old"=-                  (import only: delete the value)
//   [-HKEY_CURRENT_USER\SOFTWARE\Gone]   (import only: delete the key tree)
//
// REGEDIT4 is text in the ANSI code page (GetACP, windows-1250 by default):
// names, quoted strings and the string data of hex(1), hex(2) and hex(7).
// Export writes it so and refuses a key, value name or string that the code
// page cannot hold. Import reads a file by the rule of winplat/text_file.h
// (a byte-order mark decides, valid UTF-8 is UTF-8, anything else is the
// ANSI code page), so that the UTF-8 files of earlier exports still read
// back; the registry keeps every string in UTF-8. Strings that the quoted
// form cannot carry (line breaks, missing or inner NULs) are written as hex(1).
//
// Import also reads the later form, "Windows Registry Editor Version 5.00"
// as its first line: the same syntax, the file in UTF-16LE with a byte-order
// mark (or UTF-8), and the strings of hex(1), hex(2) and hex(7) data in
// UTF-16LE. hex(b) is REG_QWORD in both forms. Export writes REGEDIT4 only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/regkey.h"

namespace winplat::regtool {

// One key of an export: its full path with the root's long name, and its
// values (the default value has the empty name).
struct ExportedKey {
    std::string path;
    std::vector<RegValue> values;
};

// The file text, lines ending in CR LF as Windows writes them. Returns false
// with `error` set when a name cannot be written in this form (a line break
// or a NUL character in a key or value name, which import would not read
// back) or a name or string holds text the ANSI code page cannot hold.
bool formatRegFile(const std::vector<ExportedKey>& keys, std::string& text, std::string& error);

struct ImportStep {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    int line = 0;              // where it was read, for messages
    std::string keyPath;       // full path as written, root name included
    std::string valueName;     // SetValue / DeleteValue; "" is the default value
    DWORD type = REG_NONE;     // SetValue
    std::vector<BYTE> data;    // SetValue
};

// Parses the text and hands each step to `onStep` as soon as it is read, so
// that memory does not grow with the file. Returns false with `errorLine`
// and `error` (what is wrong, without the line number) at the first
// malformed line; the steps before it have been handed on by then. A key or
// value name holding a NUL character is malformed. Exceptions of `onStep`
// pass through.
using ImportStepHandler = std::function<void(const ImportStep&)>;
bool parseRegFile(std::string_view text, const ImportStepHandler& onStep, int& errorLine, std::string& error);

// The same, collecting the steps; nothing is returned in `steps` on failure.
bool parseRegFile(std::string_view text, std::vector<ImportStep>& steps, int& errorLine, std::string& error);

}  // namespace winplat::regtool
