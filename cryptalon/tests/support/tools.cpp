/*
 * Finds the server library through the shared build-path lookup.
 */
#include "support/tools.h"

namespace cryptalon_test {

std::string cryptalonLibraryPath() { return testsupport::libraryPath("libcryptalon.so"); }

}  // namespace cryptalon_test
