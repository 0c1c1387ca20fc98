#include <vtf/Message.hpp>
#include <vtf/Text.hpp>
#include <vtf/Visit.hpp>

#include <algorithm>
#include <string_view>

namespace vtf {
namespace {

using resource_core::BaseMsgID;

struct Entry {
    std::string_view id;
    std::string_view text; ///< Each `{}` takes the next argument.
};

constexpr Entry catalogue[] = {
    {"veltra:common:lang:core:check:LogicalTypeRequired", "Expected a logical value, found one of type {}."},
    {"veltra:common:lang:core:check:RealTypeRequired", "Expected a real value, found one of type {}."},
    {"veltra:common:lang:core:check:InvalidTFInputs",
     "Expected the real and imaginary parts of a transfer function to have one real type, found that they do not."},
    {"veltra:common:kx:expr:analyze:RequireDenominatorNonzero", "Expected a nonzero denominator for {}, found zero."},
    {"veltra:common:kx:expr:analyze:RequireArgumentNonzero", "Expected a nonzero argument for {}, found zero."},
    {"veltra:common:kx:expr:analyze:RequireArgumentNonnegative",
     "Expected an argument of at least zero for {}, found one that is not."},
    {"veltra:common:kx:expr:analyze:RequireArgumentPositive",
     "Expected a positive argument for {}, found one that is not."},
    {"veltra:common:kx:expr:analyze:RequireArgumentInsideUnit",
     "Expected an argument between -1 and 1 for {}, found one that is not."},
    {"veltra:common:kx:expr:analyze:RequireExponentPositive",
     "Expected a positive exponent for {} where the base is zero, found one that is not."},
    {"veltra:common:kx:expr:analyze:RequireBaseNonnegative",
     "Expected a base of at least zero for {} where the exponent is not whole, found one that is not."},
};

std::string argumentText(BaseMsgID::Argument const& argument)
{
    return std::visit(Overloaded{[](std::int64_t number) { return std::to_string(number); },
                                 [](std::string const& text) { return text; },
                                 [](std::u16string const& text) { return to_utf8(text); }},
                      argument);
}

std::string format(MessageId const& id, std::vector<BaseMsgID::Argument> const& arguments)
{
    constexpr std::string_view placeholder = "{}";

    auto const* entry = std::ranges::find(catalogue, id.str(), &Entry::id);
    std::string_view rest = entry == std::end(catalogue) ? id.str() : entry->text;
    std::string text;
    std::string surplus;
    for (auto const& argument : arguments) {
        std::size_t const position = rest.find(placeholder);
        if (position == std::string_view::npos) {
            surplus.append(" ").append(argumentText(argument));
            continue;
        }
        text.append(rest.substr(0, position)).append(argumentText(argument));
        rest.remove_prefix(position + placeholder.size());
    }
    return text.append(rest).append(surplus);
}

} // namespace

Message::Message(BaseMsgID const& record)
    : id_(record.component + ':' + record.key), text_(format(id_, record.arguments))
{
}

void Message::formattedMessage_(std::u16string& text) const
{
    text = to_utf16(text_);
}

} // namespace vtf
