// Machine and user facts from the C library: gethostname, the password and
// group databases, and the file system.
#include "winplat/machine.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace winplat {

namespace {

// The cut in computerName: a first label of 20 characters keeps its first 15.
constexpr std::size_t kNetBiosNameLength = 15;

// The buffer size the reentrant lookups ask for, with a sane fallback.
std::size_t lookupBufferSize(int name)
{
    // sysconf gives -1 when the system sets no size, so 16384 bytes are used then.
    const long size = sysconf(name);
    return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

std::string userNameOf(uid_t uid)
{
    std::vector<char> buffer(lookupBufferSize(_SC_GETPW_R_SIZE_MAX));
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error and an unknown uid both give "", which makes samUserName answer "" too.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_name != nullptr ? found->pw_name : "";
}

bool groupIdOf(const char* name, gid_t& gid)
{
    std::vector<char> buffer(lookupBufferSize(_SC_GETGR_R_SIZE_MAX));
    group entry{};
    group* found = nullptr;
    // On failure `gid` is left as it was; isAdministrator then skips that group.
    if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    gid = found->gr_gid;
    return true;
}

std::vector<gid_t> processGroups()
{
    // The effective group comes first because getgroups need not list it.
    std::vector<gid_t> groups{getegid()};
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> supplementary(static_cast<std::size_t>(count));
        // If the group list changes between the two calls, got can be -1, and only the effective
        // group is kept.
        const int got = getgroups(count, supplementary.data());
        if (got > 0) groups.insert(groups.end(), supplementary.begin(), supplementary.begin() + got);
    }
    return groups;
}

}  // namespace

std::string computerName()
{
    std::array<char, 256> buffer{};
    // One byte is held back, so even a cut host name ends in the buffer's zero; "host.example.org"
    // becomes "HOST".
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
    std::string name(buffer.data());
    name = name.substr(0, name.find('.'));
    if (name.size() > kNetBiosNameLength) name.resize(kNetBiosNameLength);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::string samUserName()
{
    const std::string computer = computerName();
    const std::string user = userNameOf(geteuid());
    if (computer.empty() || user.empty()) return {};
    return computer + "\\" + user;
}

bool isAdministrator()
{
    if (geteuid() == 0) return true;
    const std::vector<gid_t> groups = processGroups();
    // A group that does not exist on this system is skipped, not taken as a match.
    for (const char* adminGroup : {"sudo", "wheel", "admin"}) {
        gid_t gid = 0;
        if (groupIdOf(adminGroup, gid) && std::find(groups.begin(), groups.end(), gid) != groups.end()) return true;
    }
    return false;
}

std::string shortPathName(std::string_view path)
{
    // A NUL inside the path would cut the C string, so stat would look at another path; such a
    // path gives "".
    if (path.empty() || path.find('\0') != std::string_view::npos) return {};
    const std::string text(path);
    struct stat info{};
    if (stat(text.c_str(), &info) != 0) return {};
    return text;
}

}  // namespace winplat
