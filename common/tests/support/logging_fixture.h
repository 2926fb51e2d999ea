// A test fixture with a RecordingLog and a logging module that each test
// leaves as it found it: no scopes, no logger.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/logging.h"
#include "support/recording_log.h"

namespace common::testing {

class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        LogPop(0);
        LogReleaseObject();
    }

    // Sets `log` as the module's logger and forgets the build line.
    void attach(RecordingLog& logger)
    {
        ASSERT_TRUE(LogSetObject(&logger, SysAllocString(u"Cryptalon")));
        logger.lines.clear();
    }

    // The module's prefix as UTF-8.
    static std::string prefix();

    RecordingLog log;
};

}  // namespace common::testing
