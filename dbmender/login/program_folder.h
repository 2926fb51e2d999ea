// The program's own folder: where its executable lies (without a trailing
// slash). The client folder defaults to it, and the older last-login file
// lives below it.
#pragma once

#include <string>

namespace dbmender {

std::string ProgramFolder();

}  // namespace dbmender
