#pragma once

#include <kx/platform_export.hpp>

#include <sstream>
#include <string>
#include <string_view>

namespace vtf {

/// The pieces as `operator<<` writes them, one after the other.
template <class... Pieces>
[[gnu::cold]] std::string concat(Pieces const&... pieces)
{
    std::ostringstream text;
    (text << ... << pieces);
    return std::move(text).str();
}

/// Writes the elements of `range` with `separator` between them.
template <class Range>
std::ostream& write_list(std::ostream& os, Range const& range, std::string_view separator = ", ")
{
    std::string_view lead;
    for (auto const& element : range) {
        os << lead << element;
        lead = separator;
    }
    return os;
}

/// Conversions between UTF-8 and UTF-16. What is not a character becomes U+FFFD.
KX_PLATFORM_EXPORT std::string to_utf8(std::u16string_view text);
KX_PLATFORM_EXPORT std::u16string to_utf16(std::string_view text);

} // namespace vtf
