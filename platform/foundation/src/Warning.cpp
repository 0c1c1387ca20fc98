#include <vtf/Text.hpp>
#include <vtf/Warning.hpp>

#include <algorithm>
#include <cstdio>

namespace vtf {

Warning const& Warning::get()
{
    static constexpr Warning sink;
    return sink;
}

void Warning::issuePreformattedWarning(MessageId const& id, std::u16string_view text) const
{
    std::string line = concat("warning: ", to_utf8(text), " [", id.str(), ']');
    std::ranges::replace(line, '\n', ' ');
    line += '\n';
    // One call, so that the lines of different threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace vtf
