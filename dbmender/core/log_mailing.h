// Log mailing: the patch run's output log zipped by the client's archive
// component (_ICArchive) and put into a new mail for the user to send, with
// the client database's parameter 120 as recipient. The mail window is the
// desktop's mail program, opened through xdg-email with the subject,
// recipient and archive; the user sends it. ShrinkLogFile first reduces a
// log to its XML-like elements.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dbmender {

// The subject of the mail.
inline constexpr const char* kLogMailSubject = "corvanta - logExport tabulek z corvanty ";

// Zips the client folder's "log/<name>.log" into "log/<name>.zip" and opens a
// mail with it attached. True when the mail was opened; no value (after the
// message "chyba připojení k mailu") when the mail program is missing or
// fails; False after another failure of the mail part.
std::optional<bool> SendLog(std::string_view name);

// Rewrites the log at `path` to "<ROOT>", one line per complete element (a
// line that begins with "<" up to the first line that ends with "/>", its
// lines joined, TABs removed), and "</ROOT>". Throws on failure, and
// (ProgramError) when the log is a link, a pipe or a device: it is never read
// through a link.
void ShrinkLogFile(std::string_view path);

}  // namespace dbmender
