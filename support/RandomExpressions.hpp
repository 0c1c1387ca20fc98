#pragma once

#include "support/Model.hpp"

#include <optional>
#include <random>

namespace kx::core {

/// What the generator may use. A law turns off only what its pass is documented not to take.
struct Coverage {
    bool namedCalls = true;
    bool userFunctions = true;
    bool subsystemValues = true;
    bool tupleValues = true;       ///< Model values that are tuples.
    bool emptyIndexLists = true;   ///< `ArrayIndex` and `ScalarIndex` without an index.
    bool realRoot = false;         ///< Whether the whole expression is always real.
    bool dynamicOperators = false; ///< They cannot be evaluated, but they have types.
    double mistakes = 0;           ///< The share of operands that get a type at random.
};

/// Makes random well-typed expressions, and declares the values that they use in a model.
///
/// It covers every operator and every kind that can be evaluated; arrays up to rank 4 with extents from 0, and
/// dimensions beyond the rank; mixed element types; tuples, tags, asserts that hold, and functions that give their true
/// partial derivatives; long chains of sums, and graphs whose nodes are used more than once. Indices are in range.
/// Arguments are mostly, not always, inside their operator's domain, and integers now and then lie at an end of their
/// range.
class RandomExpressions {
public:
    RandomExpressions(std::uint64_t seed, Coverage const& coverage) : random_(seed), coverage_(coverage) {}

    Expression operator()();
    Model const& model() const { return model_; }

private:
    /// A way to make an expression of a type; none if it cannot give that type.
    using Made = std::optional<Expression>;

    std::size_t below(std::size_t count) { return random_() % count; }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    template <class T>
    T oneOf(std::initializer_list<T> choices)
    {
        return choices.begin()[below(choices.size())];
    }

    type::Id anyElement();
    type::Id numberUpTo(type::Id widest);
    std::size_t anyExtent();
    ArraySize anySize();
    ArraySize nonEmptySize();
    Type anyShape(type::Id element);
    /// The same shape, or tuple of shapes, with element types at random.
    Type withAnyElements(Type const& type);
    Type anyType();
    Constant anyValue(Type const& type, bool round);

    Expression make(Type const& type);
    Expressions makeEach(Types const& types);
    Expression leaf(Type const& type);
    Expression modelValue(Type const& type);
    Expression positive(Expression const& x);
    Expression indexBelow(std::size_t extent, Type const& shape);
    Types elementwiseOperands(Type const& shape, std::size_t count, type::Id widest);

    Made arithmetic(Type const& type);
    Made realFunction(Type const& type);
    Made predicate(Type const& type);
    Made matrixOperator(Type const& type);
    Made reduction(Type const& type);
    Made conditional(Type const& type);
    Made selection(Type const& type);
    Made tupleOperation(Type const& type);
    Made concatenation(Type const& type);
    Made rearrangement(Type const& type);
    Made conversion(Type const& type);
    Made wrapper(Type const& type);
    Made dynamicOperator(Type const& type);
    Made call(Type const& type);
    Made chain(Type const& type);
    Made sharedLevels(Type const& type);

    std::mt19937_64 random_;
    Coverage coverage_;
    Model model_;
    std::size_t depthLeft_ = 0;
    /// What this expression holds so far, with its type, to be used again now and then.
    std::vector<std::pair<Type, Expression>> made_;
};

} // namespace kx::core
