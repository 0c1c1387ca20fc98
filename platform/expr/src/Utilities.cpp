/*
 * Converts between paths and expressions, collects the origins recorded in tags, and rejects
 * expressions that still contain assertions.
 */
#include <kx/expr/Utilities.hpp>

namespace kx::core {

Expression to_expression(GeneralValuePath const& path)
{
    return std::visit([](auto const& held) { return Expression(held); }, path.value());
}

GeneralValuePath to_path(Expression const& e)
{
    // An expression that is neither kind of path is left for `get` below to refuse.
    if (auto const* path = e.getIf<ValuePath>())
        return *path;
    return e.get<SubsystemValuePath>();
}

boost::optional<Origins> origin_stack(Expression const& e)
{
    lang::core::tmpl::Expressions<Origin> origins;
    // Goes from the outermost tag inwards and stops at the first node that is not a tag. A tag
    // with A and B around a tag with C gives A, B, C.
    for (auto const* tag = e.getIf<Tag>(); tag != nullptr; tag = tag->in().getIf<Tag>())
        origins.insert(origins.end(), tag->data().origins().begin(), tag->data().origins().end());
    if (origins.empty())
        return boost::none;
    return Origins(std::move(origins));
}

boost::optional<Origin> top_origin(Expression const& e)
{
    // `origin_stack` never yields an empty stack, so `front()` has an element. The origin is
    // returned by value because the stack is a temporary.
    return origin_stack(e).map([](Origins const& origins) { return origins.front(); });
}

NoAssertionExpressions::AssertionFound::AssertionFound()
    : Cloneable(typeid(AssertionFound), "AssertionFound",
                vtf::mismatch("an expression whose asserts have been lifted out", "an Assertion node"))
{
}

void NoAssertionExpressions::operator()(Expression const& e) const
{
    if (e.contains({Kind::Assertion}))
        throw AssertionFound();
}

} // namespace kx::core
