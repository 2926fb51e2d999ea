// The SqlError a call throws, for tests that look at its kind and message.
#pragma once

#include <gtest/gtest.h>

#include "winplat/sql_error.h"

namespace tdstest {

template <class Call>
winplat::SqlError sqlErrorOf(Call call)
{
    try {
        call();
    } catch (const winplat::SqlError& error) {
        return error;
    }
    ADD_FAILURE() << "no SqlError was thrown";
    return winplat::SqlError(winplat::SqlErrorKind::configuration, {});
}

}  // namespace tdstest
