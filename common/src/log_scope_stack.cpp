#include "common/log_scope_stack.h"

namespace common {

LONG LogScopeStack::push(std::u16string_view text)
{
    // Reserve first, so that a failure leaves the two members in step.
    starts_.reserve(starts_.size() + 1);
    joined_.reserve(joined_.size() + text.size() + 1);
    const std::size_t start = joined_.size();
    joined_.append(text).push_back(u'\t');
    starts_.push_back(start);
    return depth();
}

void LogScopeStack::popTo(LONG depth) noexcept
{
    if (depth < 0)
        return;
    const std::size_t keep = depth == 0 ? 0 : static_cast<std::size_t>(depth) - 1;
    if (keep >= starts_.size())
        return;
    joined_.resize(starts_[keep]);
    starts_.resize(keep);
}

}  // namespace common
