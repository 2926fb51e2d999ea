// The values that cross the server's interfaces in tests (byte BSTRs, byte
// arrays and their wrong shapes, their contents as bytes or text): the shared
// builders of testsupport/com_values.h under this module's test namespace.
#pragma once

#include "testsupport/com_values.h"

namespace cryptalon_test {

using testsupport::arrayBytes;
using testsupport::bstrBytesOf;
using testsupport::byteArray;
using testsupport::byteBstr;
using testsupport::Bytes;
using testsupport::bytesFromHex;
using testsupport::bytesOf;
using testsupport::hexOf;
using testsupport::textBstr;
using testsupport::textOf;
using testsupport::twoByteElementArray;
using testsupport::twoDimensionalByteArray;
using testsupport::utf8Of;
using testsupport::WrongShapes;

}  // namespace cryptalon_test
