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
// Text is UTF-8 (REGEDIT4 is an 8-bit form). Strings that the quoted form
// cannot carry (line breaks, missing or inner NULs) are written as hex(1).
#pragma once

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
// in a key or value name).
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

// Parses the whole text. Returns false with `errorLine` and `error` (what is
// wrong, without the line number) for the first malformed line; nothing is
// returned in `steps` then.
bool parseRegFile(std::string_view text, std::vector<ImportStep>& steps, int& errorLine, std::string& error);

}  // namespace winplat::regtool
