#include "taken_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "file_utilities.h"
#include "log_facade.h"
#include "program_values.h"
#include "text_lines.h"
#include "winplat/file_output.h"
#include "winplat/unique_fd.h"

namespace dbmender {

namespace {

constexpr const char* kTagRunPatch = "[mdlMain](RunPatch)";
constexpr const char* kRecordName = "#patch-run.txt";
// The longest log path a record may name; anything longer is no record of ours.
constexpr std::size_t kLongestLogPath = 4096;

std::string localTime(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Flushes the folder's entries (a file renamed into it or removed from it)
// to disk.
bool flushFolder(const std::filesystem::path& folder)
{
    const winplat::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

bool entryExists(const std::string& path)
{
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

bool isTime(const std::string& text)
{
    constexpr std::string_view form = "0000-00-00 00:00:00";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != form[i]) return false;
    return true;
}

bool isPath(const std::string& text)
{
    if (text.empty() || text.size() > kLongestLogPath) return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

std::string TakenScriptRecordPath() { return gstrAppPath + "/" + kRecordName; }

std::string ProgramLogPathOfToday()
{
    return gstrInstallDir + "/log/" + kProgramLogPrefix + localTime("%Y%m%d") + ".log";
}

bool TakeDeliveredScript(const std::string& delivered)
{
    const std::string record = TakenScriptRecordPath();
    const std::string text = localTime("%Y-%m-%d %H:%M:%S") + "\n" + ProgramLogPathOfToday() + "\n";
    if (const std::error_code error = winplat::ReplaceFileContents(record, text, 0644); error) {
        LogMessage(kTagRunPatch, "Zaznam o prevzeti skriptu nelze zapsat: " + record + ": " + error.message(),
                   kLogError);
        return false;
    }
    if (!flushFolder(std::filesystem::path(record).parent_path())) {
        LogMessage(kTagRunPatch, "Zaznam o prevzeti skriptu nelze ulozit na disk: " + record, kLogError);
        return false;
    }
    KillFileCache(delivered);
    if (entryExists(delivered) || !flushFolder(std::filesystem::path(delivered).parent_path())) {
        LogMessage(kTagRunPatch, "Skript zaplaty nelze prevzit z " + delivered, kLogError);
        return false;
    }
    return true;
}

void ClearTakenScript()
{
    const std::string record = TakenScriptRecordPath();
    if (!entryExists(record)) return;
    KillFileCache(record);
    if (entryExists(record) || !flushFolder(std::filesystem::path(record).parent_path()))
        LogMessage(kTagRunPatch, "Zaznam o prevzeti skriptu nelze odstranit: " + record, kLogError);
}

std::optional<TakenScript> FindTakenScript()
{
    try {
        LineReader lines(TakenScriptRecordPath());
        TakenScript taken;
        if (!lines.next(taken.since) || !isTime(taken.since)) return std::nullopt;
        if (!lines.next(taken.log) || !isPath(taken.log)) return std::nullopt;
        return taken;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace dbmender
