// The SQL-DMO server library (libsqldmo.so): its two creatable classes and
// the four COM exports.
#include "objects.h"
#include "winplat/module.h"

namespace {

constexpr const char* kTypeLibrary = "{10010001-E260-11CF-AE68-00AA004A34D5}";

}  // namespace

WINPLAT_COM_SERVER_EXPORTS(
    winplat::classEntry<winplat::dmo::SQLServerObject>(
        {"SQLDMO", "SQLServer", "{10020200-E260-11CF-AE68-00AA004A34D5}", kTypeLibrary, "SQLDMO SQLServer"}),
    winplat::classEntry<winplat::dmo::RestoreObject>(
        {"SQLDMO", "Restore", "{10023200-E260-11CF-AE68-00AA004A34D5}", kTypeLibrary, "SQLDMO Restore"}))
