#pragma once

#include <kx/expr/Expression.hpp>
#include <vtf/Exception.hpp>

#include <boost/optional/optional.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

/// The wording of failed asserts. An origin reads "source:line:column".
namespace kx::core {

/// Gives the text of a note, such as the name of the source that an `Origin` lies in. Where a mapper is empty, a source
/// reads as its note's number.
using NoteMapper = std::function<QuotedString const(unsigned const&)>;

/// The type of the asserts that guard a power.
constexpr AssertType pow_assert_behavior()
{
    return AssertType::Error;
}

/// The identifier of a failed assert, and its text followed by the origins of its predicate.
KX_PLATFORM_EXPORT std::pair<vtf::MessageId, std::u16string> assert_warning_message(Assert const& failed,
                                                                                    NoteMapper const& noteMapper);

/// The error for one or more failed asserts: the first one's identifier, text and origins, with the rest as causes.
KX_PLATFORM_EXPORT vtf::MessageException make_asserts_exception(NoteMapper const& noteMapper,
                                                                std::vector<Assert> const& failed);

/// Adds the origins to the stack of `error`.
KX_PLATFORM_EXPORT void annotate_exception(NoteMapper const& noteMapper, boost::optional<Origins> const& origins,
                                           vtf::AttributedException& error);

} // namespace kx::core
