/*
 * Mails a zipped log and rewrites a log into a smaller form that keeps only its XML elements.
 * SendLog reads the recipient, zips the log with the archive component and starts xdg-email with
 * subject, attachment and recipient, waiting for it to end. ShrinkLogFile reads the log through
 * openLogForReading, writes its elements inside one ROOT element to a side file, then replaces the
 * log with that file.
 */
#include "log_mailing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <istream>
#include <ostream>
#include <system_error>
#include <vector>

#include "file_utilities.h"
#include "keyvance/outside.h"
#include "log_facade.h"
#include "messages.h"
#include "program_error.h"
#include "program_values.h"
#include "sqldmo_procedures.h"
#include "user_interface.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/oleauto.h"
#include "winplat/process.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

constexpr const char* kTagSendLog = "[mdlMain](SendLog)";
constexpr const char* kMailProgram = "xdg-email";

winplat::BStr bstr(std::string_view text) { return winplat::BStr(winplat::utf8ToUtf16(text)); }

std::string logFolder() { return gstrAppPath + "/log/"; }

// Zips `logFile` into `archiveName` in the log folder. Failures are silent:
// the mail then carries whatever the archive step left.
void archiveLog(const std::string& logFile, const std::string& archiveName)
{
    winplat::ComPtr<_ICArchive> archive;
    if (FAILED(CoCreateInstance(CLSID_Archive, nullptr, CLSCTX_INPROC_SERVER, _ICArchive::iid, archive.putVoid())))
        return;
    archive->SetLogger(GetLogObject().get());
    const winplat::BStr folder = bstr(logFolder());
    ArchiveSettings settings{0, 0, folder.get(), 1, 0, 1, 0};
    archive->SetSettings(&settings);
    // An archive from an earlier run is deleted first, so a failed archive step later on leaves no
    // stale archive to mail, unless the deletion itself fails.
    KillFileCache(logFolder() + archiveName);
    winplat::SafeArrayPtr files(SafeArrayCreateVector(VT_BSTR, 0, 1));
    if (!files)
        return;
    LONG index = 0;
    const winplat::BStr path = bstr(logFile);
    SafeArrayPutElement(files.get(), &index, path.get());
    ArchiveFileList list{1, files.get()};
    archive->SetFileList(&list);
    archive->CreateArchive(bstr(archiveName).get());
}

// Opens the log for reading as a regular file, never through a link at its
// name (what it holds goes into the mail) and never a pipe or a device;
// `info` receives the opened file's status.
winplat::UniqueFd openLogForReading(const std::string& path, struct stat& info)
{
    const auto lastError = [] { return std::error_code(errno, std::generic_category()); };
    // lstat looks at the name itself, so a link or any non-regular entry is refused before
    // anything is opened.
    if (::lstat(path.c_str(), &info) != 0)
        throw FileAccessError(lastError());
    if (!S_ISREG(info.st_mode))
        throw FileAccessError(std::make_error_code(S_ISLNK(info.st_mode) ? std::errc::too_many_symbolic_link_levels
                                                                         : std::errc::permission_denied));
    // O_NOFOLLOW and O_NONBLOCK cover an entry replaced after the lstat: a link then fails to
    // open, and a pipe opens without waiting for a writer.
    winplat::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        throw FileAccessError(lastError());
    // The check is repeated on the opened descriptor, and `info` ends up describing the file
    // actually opened, whose size ShrinkLogFile uses.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw FileAccessError(std::make_error_code(std::errc::permission_denied));
    return fd;
}

// Whether `address` begins with the "mailto:" scheme, in any case.
bool isMailtoUri(std::string_view address)
{
    constexpr std::string_view kScheme = "mailto:";
    // Only the address is lowered, against the lower-case scheme, so "MailTo:x" matches; an
    // address shorter than seven characters never does.
    return address.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), address.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string trimBlanks(std::string_view text)
{
    // Only spaces are trimmed, not tabs: "  <a/> " gives "<a/>", and a line of spaces gives "".
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<bool> SendLog(std::string_view name)
{
    std::string recipient;
    try {
        LogProcEntry(kTagSendLog, {std::string(name)});
        GetParam("120", recipient, "mail");
    } catch (const std::exception&) {
        LogError(kTagSendLog);
        return false;
    }
    const std::string archiveName = std::string(name) + ".zip";
    // Archive errors are ignored: the mail is started in every case with the archive path.
    try {
        archiveLog(logFolder() + std::string(name) + ".log", archiveName);
    } catch (const std::exception&) {
    }

    std::vector<std::string> argv{kMailProgram, "--subject", kLogMailSubject, "--attach", logFolder() + archiveName};
    // The recipient comes from the database: one that xdg-email would take
    // for an option, or for a mailto URI (whose attach, cc and bcc fields it
    // hands to the mail program), is left out, and the user addresses the mail.
    if (!recipient.empty() && recipient.front() != '-' && !isMailtoUri(recipient))
        argv.push_back(recipient);
    else if (!recipient.empty())
        LogMessage(kTagSendLog, "Adresa prijemce neni platna", kLogError);
    try {
        const winplat::ChildExit mail = winplat::runAndWait(argv);
        if (mail.started && mail.exitCode == 0)
            return true;
        // Thrown and caught here so that LogError finds it as the error being handled and logs its
        // number and text.
        throw ProgramError(kErrorCannotCreateObject,
                           mail.started ? "xdg-email ended with code " + std::to_string(mail.exitCode)
                                        : "xdg-email cannot be started: " + mail.startError.message());
    } catch (const std::exception&) {
        LogError(kTagSendLog);
        GetUserInterface().messageBox("chyba připojení k mailu", vbOKOnly, kProgramTitle);
        // Empty rather than false: the mail step itself failed, and the user has been shown a
        // message.
        return std::nullopt;
    }
}

void ShrinkLogFile(std::string_view path)
{
    const std::string file(path);
    const std::string shrunk = file + "_tmp";
    struct stat info {};
    const winplat::UniqueFd logFile = openLogForReading(file, info);
    // Starts at the opened file's size and drops by each line's length, line ends not counted, for
    // the progress text.
    long long remaining = static_cast<long long>(info.st_size);
    {
        // Each stream buffer owns a duplicate descriptor and closes it itself, while the UniqueFd
        // objects close the originals; a failed dup leaves a buffer closed, caught by the check
        // below.
        __gnu_cxx::stdio_filebuf<char> inBuffer(::dup(logFile.get()), std::ios::in | std::ios::binary);
        std::istream in(&inBuffer);
        // A regular file of its own, never written through a link.
        const winplat::UniqueFd shrunkFile = OpenFileForWriting(shrunk, WriteStart::empty);
        __gnu_cxx::stdio_filebuf<char> buffer(::dup(shrunkFile.get()), std::ios::out | std::ios::binary);
        std::ostream out(&buffer);
        if (!inBuffer.is_open() || !buffer.is_open())
            throw ProgramError(kErrorPathFileAccess, "Path/File access error: " + file);
        out << "<ROOT>\r\n";
        UserInterface& ui = GetUserInterface();
        std::string element;
        bool inElement = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            remaining -= static_cast<long long>(line.size());
            const std::string trimmed = trimBlanks(line);
            // Outside an element, lines whose trimmed text does not start with '<' are dropped.
            if (!inElement) {
                if (trimmed.empty() || trimmed.front() != '<')
                    continue;
                inElement = true;
                element.clear();
            }
            // Tabs are removed and the lines joined without separator: "  <e a=1" then "\tb=2 />"
            // give "  <e a=1b=2 />".
            for (const char c : line)
                if (c != '\t')
                    element += c;
            // An element ends at the first line whose trimmed text ends with "/>"; a one-line
            // element is written at once, and one still open at the end of the file is not
            // written.
            if (trimmed.size() >= 2 && trimmed.ends_with("/>")) {
                out << element << "\r\n";
                inElement = false;
                ui.processPendingMessages();
                ui.setProgressText("Probiha zmensovani velikosti souboru --> " + std::to_string(remaining));
            }
        }
        out << "</ROOT>\r\n";
        if (!out.flush())
            throw ProgramError(kErrorPathFileAccess, "Path/File access error: " + shrunk);
    }
    // Both streams were closed at the end of the block above, so the shrunk file is complete
    // before the log is deleted, refilled from it and the side file removed.
    KillFileCache(file);
    std::filesystem::copy_file(shrunk, file, std::filesystem::copy_options::overwrite_existing);
    KillFileCache(shrunk);
}

}  // namespace dbmender
