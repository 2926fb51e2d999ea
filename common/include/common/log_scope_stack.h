// LogScopeStack: the open log scopes of one thread's calls into a server,
// innermost on top. The scope texts are kept joined (each followed by a TAB),
// so that composing a log line costs one copy of the prefix however deep the
// scopes are nested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/wintypes.h"

namespace common {

class LogScopeStack {
public:
    // Adds a scope on top; returns the new depth (1 for the first).
    LONG push(std::u16string_view text);
    // Removes scopes from the top while their number is at least `depth` and
    // above 0: depth - 1 remain, none for 0 or 1; a depth beyond the top
    // removes nothing, a negative one nothing either.
    void popTo(LONG depth) noexcept;
    LONG depth() const noexcept { return static_cast<LONG>(starts_.size()); }
    // Every scope text followed by a TAB, bottom first.
    std::u16string_view joined() const noexcept { return joined_; }

private:
    std::u16string joined_;
    std::vector<std::size_t> starts_;  // where each scope's text begins in joined_
};

}  // namespace common
