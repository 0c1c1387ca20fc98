/*
 * Handles a path that is either a plain value path or a subsystem path by visiting the alternative
 * it holds. Hashing, ordering and digests work on the path as it stands, while
 * `equal_ignore_annotation` and `strip_annotation_inplace` first rebuild it from names alone.
 */
#include <kx/expr/GeneralValuePath.hpp>
#include <vtf/Visit.hpp>

namespace kx::core {
namespace {

using lang::core::ValuePath;

ValuePath stripped(ValuePath const& path)
{
    // Only the name is carried over, so whatever else the path holds is dropped.
    return ValuePath(path.name());
}

SubsystemValuePath stripped(SubsystemValuePath const& path)
{
    return {stripped(path.subsystem()), stripped(path.value())};
}

GeneralValuePath stripped(GeneralValuePath const& path)
{
    return std::visit([](auto const& held) { return GeneralValuePath(stripped(held)); }, path.value());
}

} // namespace

GeneralValuePath::operator std::string() const
{
    return std::visit([](auto const& held) { return std::string(held); }, value_);
}

std::size_t hash_value(GeneralValuePath const& path)
{
    return std::visit([](auto const& held) { return hash_value(held); }, path.value());
}

vtf::Order compare(GeneralValuePath const& a, GeneralValuePath const& b)
{
    return vtf::to_order(a <=> b);
}

bool equal_ignore_annotation(GeneralValuePath const& a, GeneralValuePath const& b)
{
    // Works on stripped copies and leaves both arguments unchanged. Paths that are equal here may
    // still differ under `compare`.
    return stripped(a) == stripped(b);
}

void strip_annotation_inplace(GeneralValuePath& path)
{
    path = stripped(path);
}

void incorporate_data(vtf::DigestSink& sink, GeneralValuePath const& path)
{
    // The index goes first, so the two alternatives cannot feed the same bytes. Reordering the
    // variant's alternatives would change existing digests.
    vtf::incorporate_data(sink, path.value().index());
    std::visit(vtf::Overloaded{[&](ValuePath const& held) { incorporate_data(sink, held); },
                               [&](SubsystemValuePath const& held) {
                                   incorporate_data(sink, held.subsystem());
                                   incorporate_data(sink, held.value());
                               }},
               path.value());
}

} // namespace kx::core
