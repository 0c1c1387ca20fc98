/*
 * Gives a variable its order, equality, hash, digest and text, all drawn from its path and level.
 * Time is the case for which pathVariable() is null, so these functions settle it before they read
 * a path.
 */
#include <kx/core/Var.hpp>
#include <kx/expr/Utilities.hpp>

#include <ostream>

namespace kx::core {

// Hashes the path before moving it away, which needs hash_ to be declared ahead of path_: members
// are initialised in the order of their declaration, not of this list.
GeneralValuePathVar::GeneralValuePathVar(GeneralValuePath path, std::size_t level)
    : hash_(vtf::hash_combine(vtf::hash_combine(0, hash_value(path)), level)), level_(level), path_(std::move(path))
{
}

vtf::Order compare(Var const& a, Var const& b)
{
    // With Time on either side the ids decide, and two Times are equal. Past this line both
    // pointers are dereferenced unchecked.
    if (a.id() == Var::Id::Time || b.id() == Var::Id::Time)
        return vtf::to_order(a.id() <=> b.id());
    vtf::Order const paths = compare(a.pathVariable()->valuePathVariants(), b.pathVariable()->valuePathVariants());
    return paths != vtf::Order::Equal ? paths : vtf::to_order(level(a) <=> level(b));
}

std::size_t hash_value(Var const& v)
{
    auto const* variable = v.pathVariable();
    return vtf::hash_combine(variable ? hash_value(*variable) : 0, v.id());
}

bool equal_ignore_annotation(Var const& a, Var const& b)
{
    if (a.id() == Var::Id::Time || b.id() == Var::Id::Time)
        return a.id() == b.id();
    return level(a) == level(b) &&
           equal_ignore_annotation(a.pathVariable()->valuePathVariants(), b.pathVariable()->valuePathVariants());
}

void strip_annotation_inplace(Var& v)
{
    if (auto const* variable = v.pathVariable()) {
        GeneralValuePath path = variable->valuePathVariants();
        strip_annotation_inplace(path);
        // Built anew rather than edited, since the constructor is what computes the hash from the
        // path.
        v = GeneralValuePathVar(std::move(path), variable->level());
    }
}

Expression id(Var const& v)
{
    auto const* variable = v.pathVariable();
    return variable ? to_expression(variable->valuePathVariants()) : Expression();
}

std::size_t level(Var const& v)
{
    // Time answers 0, as a path at level 0 does, so the level alone does not tell them apart.
    auto const* variable = v.pathVariable();
    return variable ? variable->level() : 0;
}

void incorporate_data(vtf::DigestSink& sink, Var const& v)
{
    vtf::incorporate_data(sink, v.id());
    if (auto const* variable = v.pathVariable()) {
        incorporate_data(sink, variable->valuePathVariants());
        vtf::incorporate_data(sink, variable->level());
    }
}

std::string to_string(Var const& v)
{
    auto const* variable = v.pathVariable();
    if (!variable)
        return "$time";
    return "( " + std::string(variable->valuePathVariants()) + ", " + std::to_string(variable->level()) + " )";
}

std::ostream& operator<<(std::ostream& os, Var const& v)
{
    return os << to_string(v);
}

} // namespace kx::core
