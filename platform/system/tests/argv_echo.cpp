// A child for the process tests: "argv_echo exit N" exits with N,
// "argv_echo signal N" ends itself with signal N, "argv_echo sleep MS" waits
// that long; any other arguments are written, one per line after the current
// folder, to the file named by ARGV_ECHO_FILE.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "signal") == 0) {
        std::signal(std::atoi(argv[2]), SIG_DFL);
        std::raise(std::atoi(argv[2]));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "sleep") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    const char* file = std::getenv("ARGV_ECHO_FILE");
    if (file == nullptr) return 2;
    std::ofstream out(file, std::ios::binary);
    char folder[4096] = {};
    out << (getcwd(folder, sizeof folder) != nullptr ? folder : "?") << '\n';
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    return out ? 0 : 2;
}
