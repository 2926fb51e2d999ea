// The master key files: where they are, who may read them, which files are
// refused, and first use by several processes or several users at once.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace winplat::test {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

void writeFile(const fs::path& path, const Bytes& bytes, mode_t mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ::chmod(path.c_str(), mode);
}

// Sets the umask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

struct CreationCase {
    const char* name;
    DWORD flags;
    mode_t umask;
    mode_t folderMode;
    mode_t fileMode;
};

void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class KeyCreation : public ::testing::TestWithParam<CreationCase> {
protected:
    TempRoot root_;
};

TEST_P(KeyCreation, FirstUseCreatesTheKeyWithExactModes)
{
    const CreationCase& c = GetParam();
    Outcome sealed;
    {
        ScopedUmask mask(c.umask);
        sealed = protect({1}, u"d", nullptr, c.flags);
    }
    ASSERT_TRUE(sealed.ok) << sealed.error;
    fs::path folder =
        (c.flags & CRYPTPROTECT_LOCAL_MACHINE) != 0 ? root_.machineKeyFolder() : root_.userKeyFolder(::geteuid());
    EXPECT_EQ(modeOf(folder), c.folderMode);
    EXPECT_EQ(modeOf(folder / "masterkey"), c.fileMode);
    EXPECT_EQ(fs::file_size(folder / "masterkey"), 32u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"masterkey"}) << "temporary file left behind";
}

INSTANTIATE_TEST_SUITE_P(Scopes, KeyCreation,
                         ::testing::Values(CreationCase{"UserOpenUmask", 0, 0, 0700, 0600},
                                           CreationCase{"UserStrictUmask", 0, 077, 0700, 0600},
                                           CreationCase{"MachineOpenUmask", CRYPTPROTECT_LOCAL_MACHINE, 0, 0755, 0644},
                                           CreationCase{"MachineStrictUmask", CRYPTPROTECT_LOCAL_MACHINE, 077, 0755,
                                                        0644}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyLocation, WithoutWinplatRootTheKeyLivesInTheXdgConfigFolder)
{
    TempRoot scratch;
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> savedXdg = oldXdg ? std::optional<std::string>(oldXdg) : std::nullopt;
    fs::path config = scratch.path() / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("WINPLAT_ROOT");

    Outcome sealed = protect({1, 2});
    EXPECT_TRUE(sealed.ok) << sealed.error;
    EXPECT_EQ(modeOf(config / "winplat" / "dataprotect"), 0700u);
    EXPECT_EQ(modeOf(config / "winplat" / "dataprotect" / "masterkey"), 0600u);
    EXPECT_TRUE(unprotect(sealed.data).ok);

    if (savedXdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(KeyLocation, ARelativeWinplatRootIsRefused)
{
    const char* old = std::getenv("WINPLAT_ROOT");
    std::string saved = old ? old : "";
    ::setenv("WINPLAT_ROOT", "relative/root", 1);
    Outcome sealed = protect({1, 2});
    EXPECT_FALSE(sealed.ok);
    EXPECT_EQ(sealed.error, static_cast<DWORD>(ERROR_BAD_PATHNAME));
    EXPECT_FALSE(std::filesystem::exists("relative/root"));
    if (old)
        ::setenv("WINPLAT_ROOT", saved.c_str(), 1);
    else
        ::unsetenv("WINPLAT_ROOT");
}

// A key file, or its folder, that has been tampered with after the key was
// made. Each case changes the user key folder `folder`; `scratch` is a
// private place outside it.
struct RefusalCase {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& scratch)> spoil;
    DWORD error;
    bool needsRoot;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const Bytes kGoodKey(32, 0x5A);

const RefusalCase kRefusalCases[] = {
    {"GroupReadableKey", [](const fs::path& f, const fs::path&) { ::chmod((f / "masterkey").c_str(), 0640); },
     ERROR_ACCESS_DENIED, false},
    {"WorldReadableKey", [](const fs::path& f, const fs::path&) { ::chmod((f / "masterkey").c_str(), 0604); },
     ERROR_ACCESS_DENIED, false},
    {"WorldWritableFolder", [](const fs::path& f, const fs::path&) { ::chmod(f.c_str(), 0777); }, ERROR_ACCESS_DENIED,
     false},
    {"ShortKey", [](const fs::path& f, const fs::path&) { writeFile(f / "masterkey", Bytes(31, 1), 0600); },
     ERROR_INVALID_DATA, false},
    {"LongKey", [](const fs::path& f, const fs::path&) { writeFile(f / "masterkey", Bytes(33, 1), 0600); },
     ERROR_INVALID_DATA, false},
    {"EmptyKey", [](const fs::path& f, const fs::path&) { writeFile(f / "masterkey", {}, 0600); }, ERROR_INVALID_DATA,
     false},
    {"KeyIsSymlink",
     [](const fs::path& f, const fs::path& scratch) {
         writeFile(scratch / "elsewhere", kGoodKey, 0600);
         fs::remove(f / "masterkey");
         fs::create_symlink(scratch / "elsewhere", f / "masterkey");
     },
     ERROR_ACCESS_DENIED, false},
    {"KeyIsFifo",
     [](const fs::path& f, const fs::path&) {
         fs::remove(f / "masterkey");
         ::mkfifo((f / "masterkey").c_str(), 0600);
     },
     ERROR_ACCESS_DENIED, false},
    {"KeyIsFolder",
     [](const fs::path& f, const fs::path&) {
         fs::remove(f / "masterkey");
         fs::create_directory(f / "masterkey");
         ::chmod((f / "masterkey").c_str(), 0700);
     },
     ERROR_ACCESS_DENIED, false},
    {"FolderIsSymlink",
     [](const fs::path& f, const fs::path& scratch) {
         fs::rename(f, scratch / "moved");
         fs::create_directory_symlink(scratch / "moved", f);
     },
     ERROR_ACCESS_DENIED, false},
    {"KeyOwnedByAnotherUser",
     [](const fs::path& f, const fs::path&) { ASSERT_EQ(::chown((f / "masterkey").c_str(), 65534, 65534), 0); },
     ERROR_ACCESS_DENIED, true},
    {"FolderOwnedByAnotherUser",
     [](const fs::path& f, const fs::path&) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }, ERROR_ACCESS_DENIED,
     true},
};

class KeyRefusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    TempRoot root_;
    TempRoot scratch_;  // only its folder is used; root_ stays WINPLAT_ROOT
};

TEST_P(KeyRefusal, KeyIsRefusedAndLeftAsItIs)
{
    const RefusalCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    root_.activate();
    Outcome sealed = protect({1, 2, 3});
    ASSERT_TRUE(sealed.ok) << sealed.error;

    fs::path folder = root_.userKeyFolder(::geteuid());
    c.spoil(folder, scratch_.path());
    struct stat before {};
    ::lstat((folder / "masterkey").c_str(), &before);

    Outcome again = protect({4});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, c.error);
    Outcome opened = unprotect(sealed.data);
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, c.error);

    struct stat after {};
    ::lstat((folder / "masterkey").c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the key file was changed";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

INSTANTIATE_TEST_SUITE_P(Files, KeyRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyRefusal, WritableMachineKeyIsRefused)
{
    TempRoot root;
    Outcome sealed = protect({1}, u"m", nullptr, CRYPTPROTECT_LOCAL_MACHINE);
    ASSERT_TRUE(sealed.ok);
    ::chmod((root.machineKeyFolder() / "masterkey").c_str(), 0666);
    EXPECT_EQ(unprotect(sealed.data).error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(protect({1}, u"m", nullptr, CRYPTPROTECT_LOCAL_MACHINE).error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Reads everything from `fd` until the writer closes it.
Bytes readAll(int fd)
{
    Bytes bytes;
    BYTE buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

bool writeAll(int fd, const Bytes& bytes)
{
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Protects `data` and writes the blob to `fd`; the exit code of a child.
int protectInto(int fd, Bytes data, DWORD flags = 0)
{
    DATA_BLOB in{static_cast<DWORD>(data.size()), data.data()};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, u"child", nullptr, nullptr, nullptr, flags, &out))
        return 10 + static_cast<int>(winplat::dpapiLastError() % 100);
    Bytes blob(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return writeAll(fd, blob) ? 0 : 2;
}

TEST(KeyCreation, ProcessesRacingOnFirstUseShareOneKey)
{
    constexpr int kRounds = 10;
    constexpr int kProcesses = 6;
    for (int round = 0; round < kRounds; ++round) {
        TempRoot root;
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<int> results;
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            int result[2];
            ASSERT_EQ(::pipe(result), 0);
            children.push_back(startChild([&] {
                ::close(result[0]);
                ::close(start[1]);
                char go;
                if (::read(start[0], &go, 1) != 0)  // blocks until the parent closes the pipe
                    return 3;
                return protectInto(result[1], {static_cast<BYTE>(i)});
            }));
            ::close(result[1]);
            results.push_back(result[0]);
        }
        ::close(start[0]);
        ::close(start[1]);  // all children start at once
        std::vector<int> exitCodes;
        for (pid_t child : children) exitCodes.push_back(waitChild(child));

        for (int i = 0; i < kProcesses; ++i) {
            EXPECT_EQ(exitCodes[i], 0) << "round " << round << " child " << i;
            Bytes blob = readAll(results[i]);
            ::close(results[i]);
            Outcome opened = unprotect(blob);
            EXPECT_TRUE(opened.ok) << "round " << round << " child " << i << " used another key";
            EXPECT_EQ(opened.data, Bytes{static_cast<BYTE>(i)});
        }
        EXPECT_EQ(namesIn(root.userKeyFolder(::geteuid())), std::vector<std::string>{"masterkey"});
    }
}

// A root that several accounts share, as the demo makes it: whichever scope
// comes first, each folder gets the mode its own contents need. The shared
// "dataprotect" folder and the machine key's folder let every account in,
// the user's key folder only its owner; and another account opens a
// machine-scope blob.
struct SharedRootCase {
    const char* name;
    std::vector<DWORD> scopes;  // the order of first use
};

void PrintTo(const SharedRootCase& c, std::ostream* os) { *os << c.name; }

class SharedRoot : public ::testing::TestWithParam<SharedRootCase> {};

TEST_P(SharedRoot, EachFolderGetsTheModeOfItsContents)
{
    constexpr uid_t kNobody = 65534;
    TempRoot root;
    ::chmod(root.path().c_str(), 0755);
    Outcome machine;
    {
        ScopedUmask mask(077);  // the modes do not depend on it
        for (DWORD flags : GetParam().scopes) {
            Outcome sealed = protect({7, 7}, u"d", nullptr, flags);
            ASSERT_TRUE(sealed.ok) << sealed.error;
            if (flags == CRYPTPROTECT_LOCAL_MACHINE) machine = sealed;
        }
    }
    EXPECT_EQ(modeOf(root.path() / "dataprotect"), 0755u);
    EXPECT_EQ(modeOf(root.machineKeyFolder()), 0755u);
    EXPECT_EQ(modeOf(root.userKeyFolder(::geteuid())), 0700u);

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    int code = runInChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 1;
        DATA_BLOB in{static_cast<DWORD>(machine.data.size()), machine.data.data()};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
            return 10 + static_cast<int>(winplat::dpapiLastError() % 100);
        bool same = out.cbData == 2 && out.pbData[0] == 7 && out.pbData[1] == 7;
        LocalFree(out.pbData);
        return same ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "another account could not open the machine-scope blob (10 + error)";
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedRoot,
                         ::testing::Values(SharedRootCase{"UserFirst", {0, CRYPTPROTECT_LOCAL_MACHINE}},
                                           SharedRootCase{"MachineFirst", {CRYPTPROTECT_LOCAL_MACHINE, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Folders that exist keep their modes: first use makes only what is missing.
TEST(SharedRoot, FoldersThatExistKeepTheirModes)
{
    TempRoot root;
    fs::create_directory(root.path() / "dataprotect");
    ::chmod((root.path() / "dataprotect").c_str(), 0711);
    ::chmod(root.path().c_str(), 0750);
    ASSERT_TRUE(protect({1}).ok);
    ASSERT_TRUE(protect({1}, u"m", nullptr, CRYPTPROTECT_LOCAL_MACHINE).ok);
    EXPECT_EQ(modeOf(root.path()), 0750u);
    EXPECT_EQ(modeOf(root.path() / "dataprotect"), 0711u);
}

TEST(KeyOwnership, AnotherRealUserHasItsOwnKeyButSharesTheMachineKey)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    constexpr uid_t kNobody = 65534;
    TempRoot root;
    // Both users keep their keys under one root, like users sharing a machine.
    ::chmod(root.path().c_str(), 0755);
    fs::create_directory(root.path() / "dataprotect");
    ::chmod((root.path() / "dataprotect").c_str(), 01777);

    Outcome mine = protect({1, 1});
    Outcome machine = protect({2, 2}, u"m", nullptr, CRYPTPROTECT_LOCAL_MACHINE);
    ASSERT_TRUE(mine.ok && machine.ok);

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    int code = runInChild([&] {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 1;
        if (protectInto(channel[1], {3, 3}) != 0) return 2;
        DATA_BLOB in{static_cast<DWORD>(mine.data.size()), mine.data.data()};
        DATA_BLOB out{};
        if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out) ||
            winplat::dpapiLastError() != static_cast<DWORD>(ERROR_INVALID_DATA))
            return 3;  // root's blob must stay closed to nobody
        in = {static_cast<DWORD>(machine.data.size()), machine.data.data()};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
            return 4;  // the machine key serves every user
        bool same = out.cbData == 2 && out.pbData[0] == 2 && out.pbData[1] == 2;
        LocalFree(out.pbData);
        return same ? 0 : 5;
    });
    ::close(channel[1]);
    Bytes theirs = readAll(channel[0]);
    ::close(channel[0]);
    ASSERT_EQ(code, 0);

    struct stat st {};
    ASSERT_EQ(::stat(root.userKeyFolder(kNobody).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    Outcome opened = unprotect(theirs);
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace
}  // namespace winplat::test
