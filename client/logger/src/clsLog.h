// clsLog: the host's logger object ("QXLog.clsLog"). Every module of a
// process registers on it for a handle and writes lines through it into one
// file per day, "<folder>/<prefix><YYYYMMDD>.log", each line
//
//   2016-01-06 11:12:04.123<TAB>3<TAB>Cryptalon<TAB><text>
//
// (local time, the line's level, the name the handle was registered under,
// "?" for a handle it never gave, and the text in UTF-8, with line breaks
// turned into TAB (LF) and space (CR) so that one call stays one line).
//
// Defaults: level 3, the current directory, no prefix. Lines above the level
// are dropped. Results:
//   WriteLine / WriteParams  S_OK with the flag True: written;
//                            S_OK with the flag False: dropped by the level;
//                            S_FALSE with False: the file could not be written.
//   LoadSettings             S_OK with True: the file was read and applied
//                            (see log_settings.h); S_FALSE with False: it could
//                            not be read, nothing changed.
//   SetDirectory             S_OK; E_INVALIDARG for an empty folder; the
//                            folder is kept even when it cannot be created now
//                            (S_FALSE), and lines are dropped until it can.
//   SetFilePrefix            S_OK; E_POINTER without a pointer; E_INVALIDARG
//                            for a prefix with '/' (it would leave the folder).
// The result pointers may be NULL. Slots the logger does not serve return
// E_NOTIMPL. Nothing here throws.
//
// A host may hand one logger to objects on several threads: every method
// takes the logger's lock, and a line is composed and written (one write())
// under it, so lines never mix, also with other loggers on the same file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "keyvance/iclog.h"
#include "line_clock.h"
#include "log_file.h"
#include "winplat/objectkit.h"

namespace qxlog {

// The logger's default dispinterface (no members).
struct _clsLog : IDispatch {
    static constexpr IID iid = {0x6C3E8A51, 0x2B7D, 0x4E0F, {0x9A, 0x44, 0x1D, 0x5B, 0x83, 0x0C, 0x7E, 0x21}};

protected:
    ~_clsLog() = default;
};

class clsLog : public winplat::ComClass<_clsLog, _ICLog> {
public:
    static constexpr LONG kDefaultLevel = 3;

    HRESULT SetLevel(LONG level) override;
    HRESULT SetDirectory(BSTR folder) override;
    HRESULT SetFilePrefix(BSTR* prefix) override;
    HRESULT WriteLine(BSTR text, LONG level, LONG handle, VARIANT_BOOL* result) override;
    HRESULT WriteParams(BSTR text, VARIANT* args, LONG handle, VARIANT_BOOL* result) override;
    HRESULT LoadSettings(BSTR path, VARIANT_BOOL* result) override;
    HRESULT RegisterModule(BSTR moduleName, LONG* handle) override;

    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT Reserved21() override { return E_NOTIMPL; }
    HRESULT Reserved22() override { return E_NOTIMPL; }
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT Reserved24() override { return E_NOTIMPL; }

private:
    // Writes one line made of the text and, when given, the formatted arguments.
    HRESULT write(BSTR text, const VARIANT* args, LONG level, LONG handle, VARIANT_BOOL* result);
    HRESULT changeFolder(const std::string& folder);
    std::string_view moduleNameOf(LONG handle) const;

    std::mutex mutex_;  // held by every method: the members below are shared
    LONG level_ = kDefaultLevel;
    std::vector<std::string> modules_;  // handle n names modules_[n - 1]
    LineClock clock_;
    LogFile file_;
    std::string line_;       // reused for composing each line
    std::u16string params_;  // reused for the text of WriteParams
};

}  // namespace qxlog
