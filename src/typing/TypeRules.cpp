/*
 * Holds the typing rule of each kind of expression. Structural kinds get their type from the types
 * of their operands alone, so a caller that has typed the operands already can apply the rule
 * without recursion. The other kinds may ask the hooks of the type oracle, check a function body
 * or place demands on their parts, and they type those parts through the oracle. A broken demand
 * is raised as an exception.
 */
#include "typing/TypeRules.hpp"

#include "common/Literals.hpp"
#include "common/Shapes.hpp"

#include <kx/core/FunctionChecker.hpp>
#include <kx/expr/Utilities.hpp>
#include <lang/core/Check.hpp>
#include <lang/core/TypeRules.hpp>
#include <vtf/Text.hpp>

namespace kx::core {
namespace {

namespace check = veltra::common::lang::core::check;
using lang::core::scalar_type;

constexpr ScalarType realScalar(type::Id::Real);
constexpr ScalarType logicalScalar(type::Id::Logical);

[[noreturn]] void reject(resource_core::BaseMsgID const& record)
{
    throw vtf::MessageException(vtf::Message(record));
}

/// A tuple is not real: it has no element type to ask about.
Type requireReal(Type type)
{
    if (!isReal(type))
        reject(check::RealTypeRequired(vtf::concat(type)));
    return type;
}

void requireRealScalar(Type const& type)
{
    requireReal(scalar_type(type));
}

Type requireLogicalScalar(Type type)
{
    // The comparison is made on the scalar type, but the caller gets back the type it passed in.
    if (scalar_type(type) != logicalScalar)
        reject(check::LogicalTypeRequired(vtf::concat(type)));
    return type;
}

Type typeOfAssertion(ExpressionType const& et, Assertion const& assertion)
{
    // The guards add nothing to the type. They are typed first, so a bad guard is reported before
    // an error in the guarded expression.
    for (Assert const& guard : assertion.asserts())
        requireLogicalScalar(et(guard.pred()));
    return et(assertion.expression());
}

Type typeOfInteg(ExpressionType const& et, Integ const& integ)
{
    // The integral has the type of its integrand; the lower limit is optional and only checked.
    Type integrand = requireReal(et(integ.integrand()));
    if (auto const lowerLimit = integ.lowerLimit())
        requireRealScalar(et(*lowerLimit));
    return integrand;
}

Type typeOfDelay(ExpressionType const& et, Delay const& delay)
{
    Type delayed = requireReal(et(delay.expression()));
    requireRealScalar(et(delay.tau()));
    // The history stands in for the delayed expression, so the types must be equal as a whole: a
    // scalar history does not serve an array.
    if (Type const history = et(delay.history()); history != delayed)
        throw ExpressionType::DelayUnmatchedType(vtf::concat(delayed, " and ", history));
    if (auto const taumax = delay.taumax())
        requireRealScalar(et(*taumax));
    return delayed;
}

[[gnu::noinline]] Type typeOfTransferFunction(ExpressionType const& et, TransferFunction const& transfer)
{
    Type const input = requireReal(et(transfer.id()));
    FunctionChecker const checker(et.functionTypeFcn());
    // The real and imaginary parts are each typed as functions of one real scalar. A function with
    // another number of parameters is refused by the checker.
    Type const response = checker(transfer.real(), {realScalar});
    // Both parts describe one response, so they must agree in type, and that type must be real.
    if (checker(transfer.imag(), {realScalar}) != response || !isReal(response))
        reject({{}, check::component, "InvalidTFInputs"});
    // With a scalar on either side the product is elementwise: a scalar response to an array input
    // uses Times. Two arrays need the matrix product.
    op::Id const product = response.isScalar() || input.isScalar() ? op::Id::Times : op::Id::Mtimes;
    return op_type(product, Types{response, input}, false);
}

[[gnu::noinline]] Type typeOfUpdate(ExpressionType const& et, Update const& update)
{
    Type initial = et(update.initialValue());
    // The function is typed as a call on the initial value, which also checks its body. It must
    // give back the type it takes, since its result replaces a value of that type.
    if (Type const updated = et(Call(update.func(), {update.initialValue()})); updated != initial)
        throw ExpressionType::UnmatchedReturnType(vtf::concat(initial, " and ", updated));
    return initial;
}

/// The kinds that ask a hook or have a rule of their own.
[[gnu::noinline]] Type typeOfModelNode(ExpressionType const& et, Expression const& e)
{
    switch (e.id()) {
    case Kind::Call:
        // A call carries its function, whose body is typed for these argument types. A named call
        // below has only a name, so the hook must give the answer.
        return FunctionChecker(et.functionTypeFcn())(e.get<Call>().callee(), mapEach<Types>(operands(e), et));
    case Kind::Assertion: return typeOfAssertion(et, e.get<Assertion>());
    case Kind::NamedCall: return et.functionTypeFcn()(e.get<NamedCall>().callee(), mapEach<Types>(operands(e), et));
    case Kind::Der: return realTypeLike(et(e.get<Der>().in()));
    case Kind::Integ: return typeOfInteg(et, e.get<Integ>());
    case Kind::Delay: return typeOfDelay(et, e.get<Delay>());
    case Kind::TransferFunction: return typeOfTransferFunction(et, e.get<TransferFunction>());
    case Kind::Edge: return requireLogicalScalar(et(e.get<Edge>().expression()));
    case Kind::Last: return et(e.get<Last>().expression());
    case Kind::Update: return typeOfUpdate(et, e.get<Update>());
    case Kind::InitialEvent:
    case Kind::Sample: return logicalScalar;
    case Kind::ValuePath: return et.symbolTypeFcn()(e.get<ValuePath>());
    case Kind::SubsystemValuePath: return et.subsystemSymbolTypeFcn()(e.get<SubsystemValuePath>());
    case Kind::StartTime:
    case Kind::Time: return realScalar;
    case Kind::Dot: return realTypeLike(et(to_expression(e.get<Dot>().id())));
    // Reached only by a kind with neither a structural rule nor a case here; a new kind needs one
    // of the two.
    default: vtf::invalidVisit();
    }
}

} // namespace

// Tuples are converted element by element at any depth, so a tuple of a logical and a real scalar
// becomes a tuple of two real ones. The recursion follows the nesting of the type, hence the stack
// room.
Type realTypeLike(Type const& type)
{
    return vtf::withStackRoom([&] {
        if (auto const* tuple = type.getIf<TupleType>())
            return Type(TupleType(mapEach<Types>(tuple->types(), realTypeLike)));
        return conversion_type(type::Id::Real, type);
    });
}

// Expects one type for each operand, in operand order. The entries are read without a check of
// their number, so a short list is out of bounds. Nothing is typed or cached here, which lets the
// chain walks use the rule with types they have gathered themselves.
[[gnu::noinline]] Type structuralType(Expression const& e, std::span<Type const> types)
{
    switch (e.id()) {
    case Kind::Constant: return value_type(given(e).get<Constant>());
    case Kind::Colon: return array_type(e.get<Colon>());
    case Kind::Eye: return array_type(e.get<Eye>());
    case Kind::UniformArray: return array_type(e.get<UniformArray>());
    case Kind::Op: return op_type(e.get<Op>().id(), types, true);
    case Kind::Accum: return accum_type(e.get<Accum>().id(), e.get<Accum>().dim(), types[0]);
    case Kind::Extrema: return extrema_type(e.get<Extrema>().id(), e.get<Extrema>().dim(), types[0]);
    case Kind::Conditional: return conditional_type(types[0], types[1], types[2]);
    case Kind::ArrayConditional: return array_conditional_type(types[0], types[1], types[2]);
    case Kind::BlockIndex: return block_index_type(types[0], types[1]);
    // The first type is that of the indexed operand and the rest are those of the indices.
    case Kind::ArrayIndex: return array_index_type(types[0], types.subspan(1));
    case Kind::ScalarIndex: return scalar_index_type(types[0], types.subspan(1));
    case Kind::Extract: return extract_type(e.get<Extract>().index(), types[0]);
    case Kind::Concatenate: return concatenate_type(e.get<Concatenate>().dim(), types);
    case Kind::Join: return TupleType(Types(types.begin(), types.end()));
    case Kind::Reshape: return reshape_type(e.get<Reshape>().size(), types[0]);
    case Kind::Repmat: return repmat_type(e.get<Repmat>().factors(), types[0]);
    case Kind::Conversion: return conversion_type(e.get<Conversion>().target(), types[0]);
    case Kind::ToArray: return to_array_type(types[0]);
    default: vtf::invalidVisit();
    }
}

// Tags are stripped first, so a tagged expression has the type of what it wraps, and neither
// switch needs a case for them. The result is not stored here; that is left to the caller.
Type typeOfNode(ExpressionType const& et, Expression const& e)
{
    Expression const& node = pop_tags(e);
    if (structuralKinds.has(node.id()))
        return structuralType(node, et);
    return typeOfModelNode(et, node);
}

} // namespace kx::core
