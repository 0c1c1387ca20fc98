#pragma once

#include "common/Builders.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"
#include "differentiation/DifferentiationContext.hpp"

/// The derivative rules. Each takes a well-typed node that is real or a tuple, and answers in matrix form.
namespace kx::core {

// Differentiate.cpp
Derivatives differentiateNode(DifferentiationContext& ctx, Expression const& e);
/// From first to last.
std::vector<Derivatives> differentiateEach(DifferentiationContext& ctx, std::span<Expression const> operands);

// VariableRules.cpp
Derivatives differentiateTime(DifferentiationContext& ctx);
Derivatives differentiateVariable(DifferentiationContext& ctx, Expression const& e);

// ArithmeticRules.cpp
Derivatives differentiateOp(DifferentiationContext& ctx, Expression const& e);

// ElementwiseRules.cpp
Derivatives differentiateUnaryOp(DifferentiationContext& ctx, Op const& node);

// MatrixRules.cpp
Derivatives differentiateTranspose(DifferentiationContext& ctx, Expression const& x);
Derivatives differentiateMatrixProduct(DifferentiationContext& ctx, Op const& node);

// ArrayRules.cpp
Derivatives differentiateConcatenate(DifferentiationContext& ctx, Expression const& e);
Derivatives differentiateRepmat(DifferentiationContext& ctx, Repmat const& node);
Derivatives differentiateToArray(DifferentiationContext& ctx, ToArray const& node);

// AccumulationRules.cpp
Derivatives differentiateAccum(DifferentiationContext& ctx, Accum const& node);

// IndexingRules.cpp
Derivatives differentiateBlockIndex(DifferentiationContext& ctx, BlockIndex const& node);
Derivatives differentiateArrayIndex(DifferentiationContext& ctx, ArrayIndex const& node);
Derivatives differentiateScalarIndex(DifferentiationContext& ctx, ScalarIndex const& node);

// StructureRules.cpp
Derivatives differentiateWrapper(DifferentiationContext& ctx, Expression const& e);
Derivatives differentiateTuple(DifferentiationContext& ctx, std::span<Expression const> elements);
Derivatives differentiateConditional(DifferentiationContext& ctx, Conditional const& node);
Derivatives differentiateArrayConditional(DifferentiationContext& ctx, ArrayConditional const& node);

// CallRule.cpp
Derivatives differentiateCall(DifferentiationContext& ctx, Expression const& e);

} // namespace kx::core
