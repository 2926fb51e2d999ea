// regsvr: registers an in-process COM server library (calls its
// DllRegisterServer) or, with -u, unregisters it (DllUnregisterServer).
//
//     regsvr [-u] [-s] LIBRARY.so      (or /u /s, as on Windows)
//     regsvr /?                        (or -?, -h, --help: prints the usage)
//
// -s prints nothing. Exit codes: 0 success (and the usage), 1 bad arguments,
// 2 the registry cannot be opened (a relative WINPLAT_ROOT, a hive this
// account may not read), 3 the library cannot be loaded, 4 it lacks the
// entry point, 5 the call failed.
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "winplat/registry.h"
#include "winplat/serverexports.h"

namespace {

enum ExitCode : int {
    kSucceeded = 0,
    kBadArguments = 1,
    kRegistryUnusable = 2,
    kLoadFailed = 3,
    kEntryPointMissing = 4,
    kCallFailed = 5,
};

constexpr char kUsage[] =
    "Usage: regsvr [-u] [-s] LIBRARY.so\n"
    "  -u  unregister (call DllUnregisterServer) instead of registering\n"
    "  -s  silent: print nothing\n"
    "The switches may also be written /u and /s; /?, -? or --help prints this text.\n"
    "Exit code: 0 done, 1 bad arguments, 2 the registry cannot be opened, 3 the library\n"
    "cannot be loaded, 4 it lacks the entry point, 5 the registration call failed.\n";

struct Options {
    bool unregister = false;
    bool silent = false;
    bool help = false;
    std::string library;
};

// "-u" or "/u" (either case) for switch 'u'. A library path that is only a
// slash and one letter is not worth telling apart from a switch.
bool isSwitch(std::string_view argument, char name)
{
    return argument.size() == 2 && (argument[0] == '-' || argument[0] == '/') &&
           (argument[1] == name || argument[1] == name - 'a' + 'A');
}

// Switches first or last, one library; nullopt for anything else.
std::optional<Options> parseArguments(int argc, char** argv, bool& silent)
{
    Options options;
    bool haveLibrary = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "/?" || argument == "-?" || argument == "--help" || isSwitch(argument, 'h')) {
            options.help = true;
        } else if (isSwitch(argument, 'u')) {
            options.unregister = true;
        } else if (isSwitch(argument, 's')) {
            options.silent = silent = true;
        } else if (argument.empty() || argument.front() == '-' || haveLibrary) {
            return std::nullopt;
        } else {
            options.library = argument;
            haveLibrary = true;
        }
    }
    if (!haveLibrary && !options.help)
        return std::nullopt;
    return options;
}

// Why the registry cannot be used, or "" when it can. Checked before the
// library is loaded: a server meets a registry it cannot open only as a
// failed registration with its own error code, which names no cause.
std::string registryProblem()
{
    HKEY classes = nullptr;
    const LONG rc = RegOpenKeyEx(HKEY_CLASSES_ROOT, "", KEY_READ, &classes);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(classes);
        return {};
    }
    std::string text = winplat::registryErrorMessage(rc);
    const std::string hive = winplat::registryHiveFile(HKEY_CLASSES_ROOT);
    if (rc == ERROR_ACCESS_DENIED && !hive.empty())
        text += " This account may not read the registry hive " + hive + ".";
    return text;
}

struct LibraryCloser {
    void operator()(void* handle) const noexcept { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

int run(const Options& options)
{
    const auto report = [&options](std::FILE* stream, const std::string& text) {
        if (!options.silent)
            std::fprintf(stream, "%s\n", text.c_str());
    };
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(options.library, error);
    if (error) {
        report(stderr, "regsvr: invalid library path \"" + options.library + "\"");
        return kBadArguments;
    }
    const std::string path = absolute.lexically_normal().string();
    if (const std::string problem = registryProblem(); !problem.empty()) {
        report(stderr, "regsvr: the registry cannot be opened: " + problem);
        return kRegistryUnusable;
    }
    const char* entryName = options.unregister ? winplat::kDllUnregisterServerName : winplat::kDllRegisterServerName;

    // RTLD_NODELETE: as in the COM runtime, a loaded server is never unmapped;
    // the libraries it pulls in keep their process-lifetime state to the end.
    const Library library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!library) {
        const char* reason = dlerror();
        report(stderr, "The module \"" + path + "\" failed to load: " + (reason ? reason : "unknown error"));
        return kLoadFailed;
    }
    const auto entry = reinterpret_cast<winplat::DllRegisterServerFunction>(dlsym(library.get(), entryName));
    if (entry == nullptr) {
        report(stderr, "The module \"" + path + "\" was loaded but the entry point " + entryName + " was not found.");
        return kEntryPointMissing;
    }
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = entry();
    } catch (...) {
        // A server must not throw across its exports; count it as a failed call.
    }
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08" PRIX32, static_cast<std::uint32_t>(hr));
        report(stderr, "The module \"" + path + "\" was loaded but the call to " + entryName +
                           " failed with error code " + code + ".");
        return kCallFailed;
    }
    report(stdout, std::string(entryName) + " in " + path + " succeeded.");
    return kSucceeded;
}

}  // namespace

int main(int argc, char** argv)
{
    bool silent = false;
    try {
        const std::optional<Options> options = parseArguments(argc, argv, silent);
        if (!options) {
            if (!silent)
                std::fputs(kUsage, stderr);
            return kBadArguments;
        }
        if (options->help) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? kSucceeded : kBadArguments;
        }
        return run(*options);
    } catch (const std::exception& failure) {
        if (!silent)
            std::fprintf(stderr, "regsvr: %s\n", failure.what());
        return kCallFailed;
    }
}
