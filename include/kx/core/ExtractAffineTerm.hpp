#pragma once

#include <kx/core/ExpressionType.hpp>

#include <boost/function.hpp>
#include <boost/optional/optional.hpp>

namespace kx::core {

/// Splits an expression into offset + linear + remainder.
///
/// Two predicates sort sub-expressions into a first kind (what is known, say) and a second (the unknowns); the first
/// wins where both hold. The offset is built from the first kind alone, the linear part is linear in the second kind
/// with coefficients of the first, and the remainder holds the rest. Each part has the type of the whole.
///
/// The split follows sums, differences, products, quotients, selections, conditionals and the nodes that only move
/// elements. Any other node is a *leaf*, and so is an operand of a narrower element type than its operator, which
/// computes in its own type, where its parts could wrap although it does not: the predicates see it whole. Nothing is
/// multiplied out or simplified.
///
/// The answers of the predicates and of both hooks may be reused within one application: each is asked once for each
/// distinct node, and a shared node is split once.
///
/// The `ExpressionType` must be able to type the whole expression, and must outlive this object. Threads may share one
/// if all its hooks allow it.
class KX_ANALYZE_EXPORT ExtractAffineTerm {
public:
    /// A part that is absent is zero.
    struct Output {
        boost::optional<Expression> offset;
        boost::optional<Expression> linear;
        boost::optional<Expression> remainder;
    };

    using Predicate = boost::function<bool(Expression const&)>;
    using DefaultExtractor = boost::function<boost::optional<Output>(Expression const&)>;
    using ScalarIndexExtractor = boost::function<Expression(Expression const&)>;

    ExtractAffineTerm(ExpressionType const& et, Predicate const& first, Predicate const& second);
    ExtractAffineTerm(ExpressionType&&, Predicate const&, Predicate const&) = delete;

    Output operator()(Expression const& e) const;
    /// Nothing splits into nothing.
    Output operator()(boost::optional<Expression> const& e) const;

    /// Asked at a leaf ahead of the predicates; its answer is used as it is. The default never answers.
    void defaultExtractor(DefaultExtractor const& f) { defaultExtractor_ = f; }
    /// Asked at a `ScalarIndex` node; an answer of another kind is split in its place. The default changes nothing.
    void scalarIndexExtractor(ScalarIndexExtractor const& f) { scalarIndexExtractor_ = f; }

private:
    class Splitter;

    ExpressionType const* et_;
    Predicate first_;
    Predicate second_;
    DefaultExtractor defaultExtractor_;
    ScalarIndexExtractor scalarIndexExtractor_;
};

} // namespace kx::core
