// Reading back what code under test logged into a RecordingLog. A line is
// "<module><scope>\t<scope>\t...<message>[\t(line:n)]"; these helpers split it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/recording_log.h"

namespace sxtest {

// The message part of every line whose innermost scope ends with `scope`
// (e.g. "](signData)"), in order: what that method itself wrote.
std::vector<std::string> messagesIn(const common::testing::RecordingLog& log, std::string_view scope);
// The innermost scope of every line that says "begin": the scopes opened,
// in order ("[CQXCryptoDevice:3](signData)").
std::vector<std::string> scopesOpened(const common::testing::RecordingLog& log);

}  // namespace sxtest
