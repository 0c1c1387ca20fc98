/*
 * Stores a name and its optional annotation as one text with a precomputed hash, and orders and
 * digests paths by that text and the name's length.
 */
#include <lang/core/ValuePath.hpp>

#include <tuple>

namespace lang::core {

ValuePath::ValuePath(std::string_view name, std::string_view annotation) : data_(describe(name, annotation)) {}

ValuePath::Data ValuePath::describe(std::string_view name, std::string_view annotation)
{
    std::string text(name);
    if (!annotation.empty())
        text.append("{").append(annotation).append("}");
    // Hashed before the text is moved into the result.
    std::size_t const hash = vtf::hash_text(text);
    return {std::move(text), name.size(), hash};
}

std::strong_ordering operator<=>(ValuePath const& a, ValuePath const& b)
{
    if (a.data_.sharesWith(b.data_))
        return std::strong_ordering::equal;
    // The length separates equal texts: name "a{b}" alone has 4, name "a" annotated "b" has 1.
    return std::tie(a.data_->text, a.data_->nameLength) <=> std::tie(b.data_->text, b.data_->nameLength);
}

void incorporate_data(vtf::DigestSink& sink, ValuePath const& path)
{
    vtf::incorporate_data(sink, path.name().size());
    vtf::incorporate_data(sink, path.text());
}

} // namespace lang::core
