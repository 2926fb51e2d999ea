// The archive component's exports: one class, "Archive.clsArchive".
#include "clsArchive.h"
#include "common/log_module.h"
#include "winplat/module.h"

COMMON_LOG_MODULE("Archive");

WINPLAT_COM_SERVER_EXPORTS(winplat::classEntry<archive::clsArchive>(
    {"Archive", "clsArchive", "{7DBF79E6-1D60-460E-8E1C-8C00119C5C3C}", "{B6D3E8A1-4F27-4C95-A0E2-91C7F5B3D468}",
     "clsArchive Class"}))
