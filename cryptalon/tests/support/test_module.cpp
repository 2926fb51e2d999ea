// Every Cryptalon test program links common/ (through the recording logger),
// and common/'s logging needs the name of the module it runs in. The tests
// that call the server's routines directly log as the server does.
#include "common/log_module.h"

COMMON_LOG_MODULE("Cryptalon");
