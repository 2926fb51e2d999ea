/*
 * Implements the archive component's methods, each run through runHrMethod under this instance's
 * log owner, with frame.write adding lines to the method's log. SetSettings keeps the folder and
 * SetFileList the file paths, both as UTF-8; CreateArchive then checks the name and folder and
 * hands the kept list to writeZip. The state persists between calls, so the folder must be set
 * before CreateArchive, and the list it uses is the last one given.
 */
#include "clsArchive.h"

#include <exception>

#include "common/log_object.h"
#include "winplat/comutil.h"
#include "winplat/text.h"
#include "zip_writer.h"

namespace archive {

namespace {

std::string utf8Of(BSTR text)
{
    return winplat::utf16ToUtf8(winplat::bstrView(text));
}

// A plain file name: it cannot lead out of the archive folder.
bool isPlainFileName(const std::string& name)
{
    // Rejects empty, ".", "..", any name with a slash, and a NUL inside, which would cut the path
    // short once passed on as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

HRESULT clsArchive::SetSettings(ArchiveSettings* Settings)
{
    return common::runHrMethod(logOwner(), "SetSettings", {{"Settings", Settings}},
                               [&](common::MethodFrame& frame) -> HRESULT {
                                   folder_ = utf8Of(Settings->Folder);
                                   frame.write("slozka: " + folder_);
                                   return S_OK;
                               });
}

HRESULT clsArchive::SetFileList(ArchiveFileList* Files)
{
    return common::runHrMethod(
        logOwner(), "SetFileList", {{"Files", Files}}, [&](common::MethodFrame& frame) -> HRESULT {
            // Cleared first, so a rejected list leaves no files rather than the previous list.
            files_.clear();
            // A Count of 0 is accepted without looking at the array at all.
            if (Files->Count == 0) return S_OK;
            SAFEARRAY* array = Files->Files;
            VARTYPE type = VT_EMPTY;
            LONG lower = 0;
            LONG upper = -1;
            if (Files->Count < 0 || array == nullptr || SafeArrayGetDim(array) != 1 ||
                FAILED(SafeArrayGetVartype(array, &type)) || type != VT_BSTR ||
                FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)) ||
                static_cast<std::int64_t>(upper) - lower + 1 < Files->Count) {
                return frame.fail(E_INVALIDARG, "seznam souboru neni pole retezcu s Count prvky");
            }
            const winplat::SafeArrayAccess access(array);
            if (!access.granted()) return frame.fail(E_INVALIDARG, "seznam souboru nelze cist");
            const BSTR* paths = static_cast<const BSTR*>(access.data());
            std::vector<std::string> files;
            for (LONG i = 0; i < Files->Count; ++i) files.push_back(utf8Of(paths[i]));
            // files_ is replaced only after every entry has been converted.
            files_ = std::move(files);
            frame.write("souboru: " + std::to_string(files_.size()));
            return S_OK;
        });
}

HRESULT clsArchive::CreateArchive(BSTR ArchiveName)
{
    return common::runHrMethod(logOwner(), "CreateArchive", {}, [&](common::MethodFrame& frame) -> HRESULT {
        const std::string name = utf8Of(ArchiveName);
        if (!isPlainFileName(name)) return frame.fail(E_INVALIDARG, "neplatne jmeno archivu: " + name);
        if (folder_.empty()) return frame.fail(E_INVALIDARG, "neni nastavena slozka archivu");
        // A slash is added only when the folder lacks one: "/tmp" and "/tmp/" both give
        // "/tmp/a.zip".
        const std::string path = folder_ + (folder_.back() == '/' ? "" : "/") + name;
        // writeZip reports every failure by exception, which becomes E_FAIL carrying its text.
        try {
            writeZip(path, files_);
        } catch (const std::exception& e) {
            return frame.fail(E_FAIL, e.what());
        }
        frame.write("archiv zapsan: " + path);
        return S_OK;
    });
}

HRESULT clsArchive::SetLogger(_ICLog* Logger)
{
    return common::putLogObject(Logger);
}

}  // namespace archive
