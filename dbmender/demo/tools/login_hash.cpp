// dbmender_login_hash: prints the password of a database login as the patch
// program derives it (GetHashPassword), so that an installation script can
// create the logins the program will use. The user id and the password are
// read from standard input, one a line, and never from the command line,
// where other users could see them. The hash depends on the installation's
// HashSeed and HashPad settings in the registry of WINPLAT_ROOT.
#include <iostream>
#include <string>

#include "password_hash.h"

namespace {

// A line without its line end (LF or CR LF).
bool readLine(std::string& line)
{
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

}  // namespace

int main(int argc, char**)
{
    if (argc != 1) {
        std::cerr << "usage: dbmender_login_hash < file (first line: user id, second line: password, may be empty)\n";
        return 2;
    }
    std::string userId;
    std::string password;
    if (!readLine(userId) || userId.empty()) {
        std::cerr << "dbmender_login_hash: no user id on standard input\n";
        return 2;
    }
    readLine(password);  // a missing second line is the empty password of a certificate user
    const std::string hash = dbmender::GetHashPassword(userId, password);
    if (hash.empty()) {
        std::cerr << "dbmender_login_hash: the hash could not be made\n";
        return 1;
    }
    std::cout << hash << '\n';
    return 0;
}
