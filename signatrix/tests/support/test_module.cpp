// The logging module's identity for the Signatrix test programs: the plain
// classes of signatrix_core log through the test program's own copy of the
// logging module, under the server's name.
#include "common/log_module.h"

COMMON_LOG_MODULE("Signatrix");
