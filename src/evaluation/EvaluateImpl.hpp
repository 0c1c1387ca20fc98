#pragma once

#include "common/NodeMemo.hpp"

#include <kx/core/ExpressionEvaluator.hpp>
#include <vtf/SmallVector.hpp>

namespace kx::core {

/// The answers of the symbol hooks in one application, by path (with its level) and parameter binding. Most
/// expressions read a few values, which are searched in turn; a table takes the rest.
class SymbolAnswers {
public:
    Constant const* find(Expression const& e, std::uint64_t binding) const
    {
        std::size_t const hash = hash_value(e);
        for (Entry const& entry : few_) {
            if (entry.hash == hash && entry.binding == binding && entry.node == e)
                return &entry.value;
        }
        return many_.empty() ? nullptr : findMany(e, binding);
    }

    /// The answer as it is kept, until the next one is remembered.
    Constant const& remember(Expression const& e, Constant&& value, std::uint64_t binding)
    {
        if (few_.size() == fewCount)
            return rememberMany(e, std::move(value), binding);
        // A real number is copied without a visit of the variant.
        if (double const* real = value.getIf<double>())
            return few_.emplace_back(e, binding, *real).value;
        return few_.emplace_back(e, binding, std::move(value)).value;
    }

private:
    static constexpr std::size_t fewCount = 8;

    struct Entry {
        template <class Value>
        Entry(Expression const& e, std::uint64_t binding, Value&& value)
            : node(e), hash(hash_value(e)), binding(binding), value(std::forward<Value>(value))
        {
        }

        Expression node;
        std::size_t hash;
        std::uint64_t binding;
        Constant value;
    };

    /// A leaf, compared by what it holds, and a binding.
    struct Key {
        Expression node;
        std::uint64_t binding;

        friend bool operator==(Key const&, Key const&) = default;
        friend std::size_t hash_value(Key const& key) { return hash_value(key.node) ^ (key.binding << 40); }
    };

    [[gnu::noinline]] Constant const& rememberMany(Expression const& e, Constant&& value, std::uint64_t binding)
    {
        return many_.try_emplace({e, binding}, std::move(value)).first->second;
    }

    [[gnu::noinline]] Constant const* findMany(Expression const& e, std::uint64_t binding) const
    {
        auto const entry = many_.find({e, binding});
        return entry == many_.end() ? nullptr : &entry->second;
    }

    vtf::SmallVector<Entry, fewCount> few_;
    boost::unordered_flat_map<Key, Constant> many_;
};

/// One application of an `ExpressionEvaluator`.
class EvaluateImpl {
public:
    explicit EvaluateImpl(ExpressionEvaluator const& evaluator);

    Constant evaluateNode(Expression const& e);

    /// Generates the implicit asserts of `e` and tests them in order.
    void checkImplicitAsserts(Expression const& e);

private:
    class ParameterScope;

    class RealsLater;

    /// How many links of a chain through first operands a recursion takes, which costs less than a walk does. The rest
    /// of a longer chain is walked.
    static constexpr std::size_t recursedLinks = 32;

    // EvaluationRules.cpp
    bool realValue(Expression const& e, double& value, std::size_t linksLeft = recursedLinks);
    bool realOpValue(Expression const& e, double& value, std::size_t linksLeft);
    bool realPairValue(Expression const& e, std::span<Expression const> list, double first, double& value);
    bool realApply(Expression const& e, double& value, std::size_t linksLeft);
    bool realApplyRest(Expression const& e, double first, double& value);
    static bool realApply(op::Id id, std::size_t count, double a, double b, double& value);
    bool rememberedRealValue(Expression const& e, double& value, std::size_t linksLeft);
    bool realChainValue(Expression const& e, double& value);
    bool realSymbolValue(Expression const& e, double& value);
    bool isLink(Expression const& e) const;
    Constant evaluateChain(Expression const& e);
    Constant applyRule(Expression const& e);
    Constant evaluateOp(Op const& node);
    Constant evaluateLeaf(Expression const& e);
    Constant evaluateSelection(Expression const& e);
    Constant combine(Expression const& e, Constants const& values);
    Constant evaluateCall(Function const& function, Constants const& arguments);
    Constant symbolValue(GeneralValuePath const& path, std::size_t level) const;

    // AssertChecking.cpp
    void processAsserts(Vector<Assert> const& asserts, bool implicit);
    Constant evaluateGuarded(Expression const& predicate, NodeMemo<Constant>& known);
    bool holds(Constant const& verdict);

    Constant askHook(Expression const& e) const;
    Constant const& askAndRemember(Expression const& e);

    ExpressionEvaluator const& evaluator_;
    /// The caller's symbol hook of level 0, which a function's parameters may hide.
    SymbolEvalFcn const& symbolFcn0_;
    /// The parameter binding that values stand for: 0 outside every call of a function, and a number of its own for
    /// each call. What is remembered is remembered for one binding.
    std::uint64_t binding_ = 0;
    std::uint64_t bindings_ = 0;
    /// Whether a tree of operators is first tried as real scalars, without their box, which most values are.
    bool realsFirst_ = true;
    NodeMemo<Constant> memo_;
    /// The value of the operand that a rule evaluates first, which a walk along a chain has computed already. The next
    /// `evaluateNode` takes it.
    Constant* handedOver_ = nullptr;
    /// The answers of the symbol hooks. A hook answers a question, so each is asked once per path and binding.
    SymbolAnswers symbols_;
};

/// Gives `error` the origins of `e`, unless there is no mapper or the error says something of its place already.
void annotateWithOrigin(NoteMapper const& noteMapper, Expression const& e, vtf::AttributedException& error);

} // namespace kx::core
