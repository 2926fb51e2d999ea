#include "support/tools.h"

namespace cryptalon_test {

ProcessResult runOpenssl(const std::vector<std::string>& args, const std::string& input)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input);
}

std::string cryptalonLibraryPath() { return testsupport::libraryPath("libcryptalon.so"); }

}  // namespace cryptalon_test
