#pragma once

#include <compare>

namespace vtf {

/// A stretch of source text. Lines and columns count from 1.
struct LineColumnRange {
    unsigned beginLine = 0;
    unsigned beginColumn = 0;
    unsigned endLine = 0;
    unsigned endColumn = 0;

    friend std::strong_ordering operator<=>(LineColumnRange const&, LineColumnRange const&) = default;
};

} // namespace vtf
