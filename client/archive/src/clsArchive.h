// clsArchive: the client's archive component (_ICArchive): it is given a
// logger, its settings (of which it uses the folder that receives the
// archive), the list of files, and then writes the files into a zip archive
// of the given name in that folder. Lines go through the logger under the
// module name "Archive".
//
// Results: S_OK when done; E_POINTER for a missing record; E_INVALIDARG for
// an archive name that is empty or would leave the folder ("/" or ".."), a
// file list that is no one-dimensional array of strings with Count entries,
// or an archive asked for before a folder was set; E_FAIL when a listed file
// is no regular file (a link at its name is not followed) or cannot be read or the archive cannot be written (no archive is left then).
#pragma once

#include <string>
#include <vector>

#include "common/instance_counter.h"
#include "common/method_frame.h"
#include "keyvance/outside.h"
#include "winplat/objectkit.h"

namespace archive {

// The class's default dispinterface (no members).
struct _clsArchive : IDispatch {
    static constexpr IID iid = {0x4A7C1E93, 0x2D5B, 0x4C08, {0x8F, 0x61, 0xB3, 0x9E, 0x05, 0xD2, 0x7A, 0x44}};

protected:
    ~_clsArchive() = default;
};

class clsArchive : public winplat::ComClass<_clsArchive, _ICArchive> {
public:
    HRESULT CreateArchive(BSTR ArchiveName) override;
    HRESULT SetSettings(ArchiveSettings* Settings) override;
    HRESULT SetFileList(ArchiveFileList* Files) override;
    HRESULT SetLogger(_ICLog* Logger) override;

    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved19() override { return E_NOTIMPL; }
    HRESULT Reserved20() override { return E_NOTIMPL; }
    HRESULT Reserved21() override { return E_NOTIMPL; }
    HRESULT Reserved22() override { return E_NOTIMPL; }
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT Reserved24() override { return E_NOTIMPL; }
    HRESULT Reserved25() override { return E_NOTIMPL; }
    HRESULT Reserved26() override { return E_NOTIMPL; }
    HRESULT Reserved27() override { return E_NOTIMPL; }
    HRESULT Reserved28() override { return E_NOTIMPL; }

private:
    common::LogOwner logOwner() const noexcept { return {"clsArchive", instance_}; }

    const LONG instance_ = common::nextInstanceNumber<clsArchive>();
    std::string folder_;
    std::vector<std::string> files_;
};

}  // namespace archive
