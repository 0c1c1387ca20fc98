#pragma once

#include "common/Traversal.hpp"
#include "typing/TypeMemo.hpp"

namespace kx::core {

/// One application of `RemoveNeutrals`.
class NeutralRemover : public Rewriter<NeutralRemover> {
public:
    static constexpr KindSet changes = {Kind::Op};

    explicit NeutralRemover(TypeMemo& types) : types_(types) {}

    Expression rewriteNode(Expression const& e);

private:
    Expression removeNeutralsOp(Expression const& e);
    Expression dropNeutrals(Expression const& e, Type const& type, Expressions&& rewritten);

    TypeMemo& types_;
};

} // namespace kx::core
