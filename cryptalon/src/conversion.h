// The data-format conversion behind clsBaltimore::ConvertData: data given in
// one ECdf_* format becomes a new BSTR in another. The input is turned into
// bytes by its format and the bytes into the output by the output format;
// UTF-16 (ECdf_UNICODE) and UTF-8 (ECdf_UTF8) text convert into each other
// directly and into nothing else.
#pragma once

#include "common/method_frame.h"
#include "winplat/comutil.h"

namespace cryptalon {

// Converts `dataIn` (format `formatIn`) into `result` (format `formatOut`);
// `target` is the caller's incoming DataOut, which names the file for
// ECdf_FILEPATH output. Returns 0, or a status whose error line has been
// written through `frame` (result then untouched). Equal formats copy the
// data byte for byte, whatever the format. Failures of the certificate kit
// outside the file reads and writes are thrown to the frame.
HRESULT convertData(const common::MethodFrame& frame, BSTR dataIn, LONG formatIn, BSTR target, LONG formatOut,
                    winplat::BStr& result);

}  // namespace cryptalon
