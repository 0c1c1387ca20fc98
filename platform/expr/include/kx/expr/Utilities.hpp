#pragma once

#include <kx/expr/Expression.hpp>

#include <boost/optional/optional.hpp>

namespace kx::core {

/// The node that stands for the path.
KX_PLATFORM_EXPORT Expression to_expression(GeneralValuePath const& path);
/// The path that a `ValuePath` or `SubsystemValuePath` node stands for. Any other raises `vtf::BadGet`.
KX_PLATFORM_EXPORT GeneralValuePath to_path(Expression const& e);

/// What lies inside the tags directly around `e`; valid while `e` lives.
inline Expression const& pop_tags(Expression const& e)
{
    Expression const* inner = &e;
    while (auto const* tag = inner->getIf<Tag>())
        inner = &tag->in();
    return *inner;
}

inline bool is_scalar_constant(Expression const& e)
{
    auto const* constant = e.getIf<Constant>();
    return constant != nullptr && constant->isScalar();
}

/// The origins of the tags directly around `e`, outermost first.
KX_PLATFORM_EXPORT boost::optional<Origins> origin_stack(Expression const& e);
/// The first of `origin_stack(e)`.
KX_PLATFORM_EXPORT boost::optional<Origin> top_origin(Expression const& e);

/// A precondition of passes that expect asserts to have been lifted out already.
class KX_PLATFORM_EXPORT NoAssertionExpressions {
public:
    class KX_PLATFORM_EXPORT AssertionFound : public vtf::Cloneable<AssertionFound, vtf::InternalException> {
    public:
        AssertionFound();
    };

    /// Raises `AssertionFound` if `e` contains an `Assertion` node.
    void operator()(Expression const& e) const;
};

} // namespace kx::core
