// Shared by the certificate kit's fuzz targets: one question to a decoded
// object, where the kit's documented failure (common::KitException) ends only
// that question and the target goes on to the next.
#pragma once

#include "common/kit_exception.h"

namespace kitfuzz {

template <class Question>
void ask(Question&& question)
{
    try {
        question();
    } catch (const common::KitException&) {
    }
}

}  // namespace kitfuzz
