// The log-object pair that every class of a crypto server implements the same
// way (ISupportErrorInfo comes with the object kit's ComClass). A class
// forwards its two slots to these:
//
//   HRESULT get_LogObject(_ICLog** pVal) override { return common::getLogObject(pVal); }
//   HRESULT putref_LogObject(IUnknown* Logger) override { return common::putLogObject(Logger); }
#pragma once

#include "keyvance/iclog.h"

namespace common {

// get_LogObject: the module's logger with a new reference in *pVal when one is
// set and pVal is not NULL; otherwise *pVal is left alone. Always S_OK.
HRESULT getLogObject(_ICLog** pVal) noexcept;

// putref_LogObject: makes `logger` the logger of every object of this server
// (NULL silences it), registering under this server's module name. Always S_OK.
HRESULT putLogObject(IUnknown* logger) noexcept;

}  // namespace common
