// The logger server's exports: one class, "QXLog.clsLog".
#include "clsLog.h"
#include "keyvance/iclog.h"
#include "winplat/module.h"

WINPLAT_COM_SERVER_EXPORTS(winplat::classEntry<qxlog::clsLog>(
    {"QXLog", "clsLog", "{F755CB0B-32A7-4FD1-86C7-D8E91F4A05C0}", "{3E1B7C42-95D0-4A8E-B6F3-52C9D04A18E7}",
     "clsLog Class"}))
