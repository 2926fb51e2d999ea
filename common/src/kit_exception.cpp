/*
 * Builds the certificate kit's exception from (code, text) entries, keeping them together with a
 * description that joins their texts with line breaks. A single code and text make a one-entry
 * list.
 */
#include "common/kit_exception.h"

namespace common {

namespace {

std::string joinTexts(const std::vector<KitException::Entry>& entries)
{
    std::string joined;
    for (const auto& entry : entries) {
        // The separator goes only between texts: two entries "a" and "b" give "a\nb", and no
        // entries give "".
        if (!joined.empty())
            joined += '\n';
        joined += entry.text;
    }
    return joined;
}

}  // namespace

KitException::KitException(std::vector<Entry> entries)
    : entries_(std::move(entries)), description_(joinTexts(entries_))
{
}

KitException::KitException(LONG code, std::string text) : KitException(std::vector<Entry>{{code, std::move(text)}}) {}

}  // namespace common
