// The patch flow's file and folder services: deleting a file with retries,
// counting, emptying and moving folder trees with progress on the main
// window's bar, writing and reading text files, and looking for a running
// program by its image name.
//
// Paths are Linux paths; folder arguments end with "/". "Resetting a file's
// attributes to normal" means making it writable by its owner; DeleteFiles
// does the same to each folder before it deletes inside it. Symbolic links
// are never followed into: a link inside a tree is removed as the link it
// is, and never moved (a patch folder is files and folders, nothing that
// points elsewhere). None of these procedures raises an error to its caller:
// they log what went wrong and go on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "winplat/unique_fd.h"

namespace dbmender {

class ProgramError;

// The program's error for a failed file operation: the run-time error
// number and text that match the system error (53 "File not found", 70
// "Permission denied", 57 "Device I/O error", ...).
ProgramError FileAccessError(const std::error_code& error);

// The folder counter: set to 0 by the patch flow before a count, raised by
// CheckDir for every folder found, the denominator of the progress of
// DeleteFiles and MoveFiles.
extern std::int32_t gFolderCounter;

// The time source of the waits, so that tests can run a ten-second wait
// without waiting.
class RetryClock {
public:
    virtual ~RetryClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};
// The real clock.
RetryClock& SystemRetryClock();

// How long KillFileCache keeps trying, and its pause between two attempts.
inline constexpr std::chrono::seconds kKillFileCacheLimit{10};
inline constexpr std::chrono::milliseconds kKillFileCacheRetryPause{50};

// Deletes the file, retrying while the deletion fails for up to ten seconds
// (pending window messages are processed between attempts). A missing file
// is left at once; a folder is logged at once; a file that still exists at
// the end is logged.
void KillFileCache(std::string_view path);
void KillFileCache(std::string_view path, RetryClock& clock);

// Adds the number of folders below `folder` (at every depth) to the folder
// counter.
void CheckDir(std::string_view folder);

// Empties the folder tree `folder`; the folder itself stays. `done` counts
// the subfolders handled; the progress bar follows done / folder counter.
// A `folder` that is a link is left with an error line, as is a linked
// `source` of MoveFiles: neither walk follows a link.
void DeleteFiles(std::string_view folder, std::int32_t& done);

// The entry names of one folder as a file system that ignores the case of
// ASCII letters sees them, as the one where the client's files were made:
// names that differ only in such case are one name. The folder is listed
// once, when made (a folder that cannot be listed has no names).
class FolderNamesIgnoringCase {
public:
    explicit FolderNamesIgnoringCase(std::string_view folder);
    // The entries whose names equal `name` but for the case of ASCII
    // letters, sorted; more than one is a collision of names.
    std::vector<std::string> matching(std::string_view name) const;

private:
    std::unordered_multimap<std::string, std::string> byFoldedName_;
};

// The path of the entry `name` in `folder` by the rule of MoveFiles: the
// entry whose name equals `name` but for case, else folder + name when there
// is none; nullopt when several entries have that name.
std::optional<std::string> FindEntryIgnoringCase(std::string_view folder, std::string_view name);

// The first collision of names in moving the tree `source` into `target`:
// two entries of one source folder whose names differ only in case, or a
// source entry whose name several entries of its target folder have (the
// colliding paths, separated by ", "); "" when there is none.
std::string FindNameCollision(std::string_view source, std::string_view target);

// The first conflict of kinds in moving the tree `source` into `target`: a
// file of the source where the target has a folder (or a link to one) of
// that name, or a folder of the source where the target has anything else
// (the two paths, separated by ", "); "" when there is none. Names are
// matched as MoveFiles matches them.
std::string FindKindConflict(std::string_view source, std::string_view target);

// The stem of this program's scratch copies: a file put in place whole is
// first copied beside its target as "~dbmender-copy.<random>" (eight
// letters and digits), whatever the target's name, and renamed over it once
// complete.
inline constexpr std::string_view kScratchCopyStem = "~dbmender-copy";

// How far RemoveLeftoverCopies looks: folders this deep below its folder,
// and this many entries in all.
inline constexpr int kLeftoverWalkDepth = 32;
inline constexpr std::size_t kLeftoverWalkEntries = 200000;

// Removes the scratch copies that an earlier run left in the tree `folder`
// when it ended while putting a file in place (killed, the machine stopped):
// only what this program can tell for its own, a regular file named as its
// scratch copies are (kScratchCopyStem), this user's, with no other name,
// and not held by a run still writing it. Links are neither followed nor
// removed; the folder `skipped` (the patch that is to move, where nothing
// is written) is not walked; the walk stops at the limits above. Each
// removal gets a line, and so does a walk cut short or a folder that
// cannot be walked; a leftover that cannot be removed gets an error line.
// Never fails: a leftover that stays harms no run.
void RemoveLeftoverCopies(std::string_view folder, std::string_view skipped = {});

// Moves the contents of the tree `source` into the tree `target`, replacing
// files of the same name (read-only ones too) and making missing target
// folders; the emptied source folders are removed, `source` itself stays.
// Each file is put in place whole: it is copied beside its target as a
// scratch copy and renamed into place once complete, so the file it replaces
// stays as it was until then, and stays whole when the copy fails (a full
// disk, a quota, an I/O error).
// A moved file keeps its read, write and run rights only (no set-ID or
// sticky bit). A name that differs from a target entry's only in the case
// of ASCII letters takes that entry's name, as where the client's files
// were made; an entry whose name collides (FindNameCollision) stays where it
// is with an error line, since it would take another's place.
// A file that cannot be put in place stays where it was with an error line,
// and so does a symbolic link, which is refused: neither the link nor what
// it points to reaches the target, and a target entry that is a link is
// replaced, never written through. A file where the target has a folder (or
// a link to one) stays too.
// The file `kept` of `source` itself (its name matched ignoring case), when
// given, is put in place as a copy and stays in `source`.
// True when every entry was put in place and taken out of `source` (but for
// `kept`); false when anything stayed behind, after its error line.
bool MoveFiles(std::string_view source, std::string_view target, std::int32_t& done, std::string_view kept = {});

// Where writing starts in a file opened by OpenFileForWriting.
enum class WriteStart {
    append,  // after what the file holds
    empty,   // the file is emptied first
    keep,    // at its beginning, over what it holds
};

// Whether OpenFileForWriting first gives a read-only file its owner's
// write right ("attributes to normal").
enum class ReadOnly { keep, makeWritable };

// Opens `path` for writing without following a link: the entry must be a
// regular file, or missing, in which case it is made (0666 less the umask).
// With ReadOnly::makeWritable a file without its owner's write right gets
// that right first, through the file itself, never through its name. Throws
// ProgramError (a link, a folder, a device or pipe, or an entry that cannot
// be opened); the file is never touched then.
winplat::UniqueFd OpenFileForWriting(const std::string& path, WriteStart start, ReadOnly readOnly = ReadOnly::keep);

// Appends `tail` to the regular file `path` without writing into that file:
// a scratch copy in the same folder takes its content, the tail and its read,
// write and run rights, and is renamed into its place, so that other hard
// links of the file keep what they held. Never through a link, nor to a
// pipe or device. Throws ProgramError; `path` is unchanged then.
void AppendByReplacing(const std::string& path, std::string_view tail);

// The first entry below `folder`, at any depth, that is neither a regular
// file nor a folder (a symbolic link, a pipe, a device, a socket); "" when
// there is none or the folder does not exist; `folder` itself when it is a
// link. Links are not followed.
std::string FindEntryNotAFileOrFolder(std::string_view folder);

// Writes `text` and CR LF to the file, appended or replacing it, making the
// missing folders first (OpenFileForWriting: never through a link). True
// when written.
bool SaveToDisk(std::string_view path, std::string_view text, bool append);

// The file's lines (ended by CR LF, LF or a lone CR; see LineReader), each
// followed by CR LF; "" when it cannot be read.
std::string ReadFromFile(std::string_view path);

// True when a running process's image name ends with `imageName` (without
// regard to case), as xcorvdesk.exe does for "Corvdesk.exe".
bool IsProcessRunning(std::string_view imageName);

}  // namespace dbmender
