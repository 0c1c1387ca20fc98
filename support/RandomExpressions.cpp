/*
 * Builds random expressions from the top down, starting from a wanted type. The call operator
 * picks the type of the root, and make hands it to a way drawn at random, which picks operand
 * types that fit and calls make for them, until the depth runs out and leaf ends the branch. A way
 * that cannot give the type returns nothing, and make draws again. Values are declared in the
 * model when they are first used, so the model belongs with the expressions made so far. All draws
 * share one engine: adding, dropping or moving one changes what a seed gives from there on.
 */
#include "support/RandomExpressions.hpp"

#include "common/Traversal.hpp"
#include "support/Terse.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/TypeRules.hpp>
#include <vtf/Text.hpp>

#include <algorithm>
#include <limits>

// Draws are named before they meet in one call, so that a seed means the same with every compiler.
namespace kx::core {
namespace {

using enum type::Id;
using lang::core::Array;
using lang::core::Extents;

constexpr std::size_t largestRank = 4;
// Without this limit rank 4 with extents of 3 would give 81 elements.
constexpr std::size_t mostElements = 12;
constexpr double leastInteger = std::numeric_limits<std::int32_t>::min();
constexpr double largestInteger = std::numeric_limits<std::int32_t>::max();

// For arrays only; callers rule out scalars and tuples first.
ArraySize const& sizeOf(Type const& type)
{
    return type.get<ArrayType>().size();
}

// Looks into nested tuples; a tuple without elements counts as real.
bool isAllReal(Type const& type)
{
    if (auto const* elements = type.getIf<TupleType>())
        return std::ranges::all_of(elements->types(), isAllReal);
    return ground_type(type) == Real;
}

} // namespace

Expression RandomExpressions::operator()()
{
    // One to four levels of operators. The depth and the reusable expressions start anew with each
    // call, while the model keeps its declared values.
    depthLeft_ = 1 + below(4);
    made_.clear();
    // Set before anything is built, because leaf uses Time without declaring it.
    model_.value(Time(), anyValue(scalarOf(Real), false));
    return make(coverage_.realRoot ? anyShape(Real) : anyType());
}

type::Id RandomExpressions::anyElement()
{
    return oneOf({Logical, Integer, Unsigned, Real, Real, Real});
}

type::Id RandomExpressions::numberUpTo(type::Id widest)
{
    // Relies on the ids being ordered from narrow to wide: with Unsigned as the widest, a drawn
    // Real becomes Unsigned and a drawn Integer stays.
    return std::min(widest, oneOf({Integer, Unsigned, Real, Real, Real}));
}

std::size_t RandomExpressions::anyExtent()
{
    return chance(0.05) ? 0 : 1 + below(3);
}

ArraySize RandomExpressions::anySize()
{
    Extents extents(chance(0.7) ? 2 : 3 + below(2));
    std::ranges::generate(extents, [&] { return anyExtent(); });
    ArraySize size(extents);
    // Sizes with too many elements are drawn again: 3x3 has 9 and is kept, 3x3x2 has 18 and is
    // not. An extent of 0 makes the count 0, which passes.
    return size.numElements() <= mostElements ? size : anySize();
}

ArraySize RandomExpressions::nonEmptySize()
{
    ArraySize size = anySize();
    return size.numElements() > 0 ? size : nonEmptySize();
}

Type RandomExpressions::anyShape(type::Id element)
{
    return chance(0.4) ? scalarOf(element) : arrayOf(element, anySize());
}

Type RandomExpressions::withAnyElements(Type const& type)
{
    if (auto const* elements = type.getIf<TupleType>())
        return TupleType(mapEach<Types>(elements->types(), [&](Type const& t) { return withAnyElements(t); }));
    return conversion_type(anyElement(), type);
}

Type RandomExpressions::anyType()
{
    // A tuple has two elements on average, each a tuple with probability 0.08, so a tuple holds
    // 0.16 further tuples on average and the nesting dies out.
    if (!chance(0.08))
        return anyShape(anyElement());
    Types elements;
    for (std::size_t count = 1 + below(3); count > 0; --count)
        elements.push_back(anyType());
    return TupleType(elements);
}

/// Constants are `round` numbers, which meet the identities and annihilators. Model values are not, so that they lie on
/// no kink.
Constant RandomExpressions::anyValue(Type const& type, bool round)
{
    if (auto const* elements = type.getIf<TupleType>())
        return tuple(mapEach<Constants>(elements->types(), [&](Type const& t) { return anyValue(t, round); }));
    // Takes an index that it ignores, so that it serves both as the generator of an array and,
    // without an argument, for a scalar. Only the Real case heeds round.
    auto const draw = [&](std::size_t = 0) -> double {
        switch (ground_type(type)) {
        case Logical: return oneOf({0, 1});
        case Integer:
            // Now and then an end of the range, where arithmetic wraps: the least integer is its own absolute value.
            if (chance(0.03))
                return oneOf<double>({leastInteger, leastInteger, largestInteger});
            return oneOf({0, 1, 1, 2, 3, 5, -1, -2, 65536});
        case Unsigned: return oneOf({0, 1, 1, 2, 3, 7});
        case Real: break;
        }
        // Drawn for round values as well, though only the others use it. Those have a magnitude
        // from 0.2 to 2, clear of zero.
        double const sign = chance(0.3) ? -1 : 1;
        return round ? oneOf({0.0, 1.0, 1.0, 2.0, 0.5, -1.0, -1.5, 3.0})
                     : sign * std::uniform_real_distribution(0.2, 2.0)(random_);
    };
    return convert(ground_type(type), type.isScalar() ? Constant(draw()) : Array<double>::generate(sizeOf(type), draw));
}

Expression RandomExpressions::make(Type const& wanted)
{
    using Self = RandomExpressions;
    // With mistakes at 0 this is the wanted type. Otherwise an operand may get a type that its
    // operator does not take.
    Type const type = chance(coverage_.mistakes) ? anyType() : wanted;
    if (chance(0.05)) {
        // Finds the first expression made with this type and returns that same node, which makes
        // the result a graph. Only finished expressions are listed, so none can come to hold
        // itself. Leaves are not listed.
        auto const earlier = std::ranges::find(made_, type, &std::pair<Type, Expression>::first);
        if (earlier != made_.end())
            return earlier->second;
    }
    // At depth 0 a leaf is the only choice, which ends the recursion; now and then a branch ends
    // early.
    if (depthLeft_ == 0 || chance(0.1))
        return leaf(type);

    // Lowered while the operands are made and restored afterwards, so that siblings all get the
    // same depth.
    --depthLeft_;
    Made made;
    // Ends because each list has ways that take any type it is used for, such as tupleOperation
    // and wrapper. Ways listed more than once are drawn more often.
    while (!made) {
        auto const way =
            type.isTuple()
                ? oneOf({&Self::tupleOperation, &Self::tupleOperation, &Self::conditional, &Self::wrapper,
                         &Self::dynamicOperator})
                : oneOf({&Self::arithmetic,     &Self::arithmetic,      &Self::arithmetic,     &Self::arithmetic,
                         &Self::realFunction,   &Self::realFunction,    &Self::realFunction,   &Self::predicate,
                         &Self::predicate,      &Self::predicate,       &Self::matrixOperator, &Self::reduction,
                         &Self::reduction,      &Self::conditional,     &Self::selection,      &Self::selection,
                         &Self::tupleOperation, &Self::concatenation,   &Self::rearrangement,  &Self::conversion,
                         &Self::wrapper,        &Self::dynamicOperator, &Self::call,           &Self::chain,
                         &Self::sharedLevels});
        made = (this->*way)(type);
    }
    ++depthLeft_;
    made_.emplace_back(type, *made);
    return *made;
}

Expressions RandomExpressions::makeEach(Types const& types)
{
    // Operands are made through a list and not as arguments of one call, whose order of evaluation
    // C++ leaves open.
    return mapEach(types, [&](Type const& type) { return make(type); });
}

Expression RandomExpressions::leaf(Type const& type)
{
    // Without tuple values in the model, a tuple leaf has to be a constant.
    if (type.isTuple() && !coverage_.tupleValues)
        return anyValue(type, true);
    if (chance(0.6))
        return modelValue(type);
    if (type == scalarOf(Real) && chance(0.3))
        return chance(0.7) ? Expression(Time()) : StartTime();
    if (!type.isArray() || chance(0.4))
        return anyValue(type, true);

    ArraySize const& size = sizeOf(type);
    // A column of unsigned numbers can be a range. The stop lies one step past the last element:
    // start 1, step 2 and three elements give 1, 3, 5 and the stop 7. With no elements, start and
    // stop are equal.
    if (ground_type(type) == Unsigned && size == ArraySize{size.m(), 1} && chance(0.6)) {
        std::size_t const start = below(3);
        std::size_t const step = 1 + below(2);
        return Colon(start, step, start + step * size.m());
    }
    if (size.size() == 2 && chance(0.3))
        return Eye(ground_type(type), size);
    return UniformArray(ScalarConstant(anyValue(scalarOf(ground_type(type)), true)), size);
}

/// Each type has two values that vary and a parameter, so that values often meet themselves.
Expression RandomExpressions::modelValue(Type const& type)
{
    char const letter = oneOf({'x', 'x', 'y', 'p'});
    // The type is part of the name, so one name cannot stand for values of two types.
    ValuePath const name(vtf::concat(letter, '<', type, '>'));
    bool const inSubsystem = coverage_.subsystemValues && chance(0.1);
    GeneralValuePath const path = inSubsystem ? GeneralValuePath(SubsystemValuePath(ValuePath("sub"), name)) : name;
    // Only real values that are neither parameters nor tuples have derivatives.
    bool const moves = letter != 'p' && !type.isTuple() && ground_type(type) == Real;

    // A value is declared at its first use; later uses, also in later expressions, find it and
    // keep what it has.
    if (std::ranges::find(model_.paths(), path) == model_.paths().end()) {
        model_.declare(path, anyValue(type, false),
                       letter == 'p' ? variability::Id::Constant : variability::Id::Continuous);
        // Gives every derivative level up to the highest a value, beyond the level 0 or 1 that a
        // Dot made here can have.
        for (std::size_t level = 1; moves && level <= Model::highestLevel; ++level)
            model_.value(GeneralValuePathVar(path, level), anyValue(type, false));
    }
    return moves && chance(0.1) ? Dot(path, below(2)) : to_expression(path);
}

Expression RandomExpressions::positive(Expression const& x)
{
    // The absolute value plus 0.5 is at least 0.5. One time in five x stays as it is, so that
    // arguments outside the domain occur too.
    return chance(0.8) ? plus(abs(x), 0.5) : x;
}

Expression RandomExpressions::indexBelow(std::size_t extent, Type const& shape)
{
    // The remainder keeps an index from 0 to extent - 1, so the extent must not be 0 and the shape
    // must have unsigned elements. The constant below is reduced the same way at once: 7 with
    // extent 3 becomes 1.
    if (chance(0.3))
        return mod(make(shape), unsignedInt(extent));
    return lang::core::apply(op::Id::Mod, anyValue(shape, true), Constant(extent));
}

/// One operand has the element type `widest` and one the full shape; the others may be narrower, or scalars.
Types RandomExpressions::elementwiseOperands(Type const& shape, std::size_t count, type::Id widest)
{
    // The count must be at least 1, since below divides by it. Both draws may fall on the same
    // operand; either way the operands together give the full shape with the widest element type.
    std::size_t const withElement = below(count);
    std::size_t const withShape = below(count);
    Types types;
    for (std::size_t i = 0; i < count; ++i) {
        type::Id const element = i == withElement ? widest : numberUpTo(widest);
        types.push_back(i == withShape || chance(0.6) ? conversion_type(element, shape) : scalarOf(element));
    }
    return types;
}

RandomExpressions::Made RandomExpressions::arithmetic(Type const& type)
{
    using enum op::Id;
    if (ground_type(type) == Logical)
        return std::nullopt;
    op::Id const id = chance(0.6) ? oneOf({Plus, Minus, Times})
                                  : oneOf({Uplus, Uminus, Mod, Floor, Ceil, Round, Trunc, Sign, Abs, Max, Min, Max});
    // Operators that accumulate take one to four operands here; the others have a fixed number.
    std::size_t const count = accum::from_base(id) ? oneOf({1U, 2U, 2U, 2U, 3U, 4U}) : arity(id);
    return makeOp(id, makeEach(elementwiseOperands(type, count, ground_type(type))));
}

RandomExpressions::Made RandomExpressions::realFunction(Type const& type)
{
    using enum op::Id;
    if (ground_type(type) != Real)
        return std::nullopt;
    op::Id const id = oneOf({Divide, Divide, Power, Power, Inv, Sqrt, Exp, Log, Log10, Sin, Cos, Tan, Asin, Acos, Atan,
                             Sinh, Cosh, Tanh, Atan2});
    // The widest operand may be an integer, as these functions give a real result all the same.
    Expressions arguments = makeEach(elementwiseOperands(type, arity(id), numberUpTo(Real)));
    Expression& first = arguments.front();
    if (id == Power || id == Sqrt || id == Log || id == Log10)
        first = positive(first);
    // Brings the argument into -0.9 to 0.9, inside the domain of both functions and away from its
    // ends, where their slopes are infinite.
    if ((id == Asin || id == Acos) && chance(0.8))
        first = times(0.9, sin(first));
    return makeOp(id, std::move(arguments));
}

RandomExpressions::Made RandomExpressions::predicate(Type const& type)
{
    using enum op::Id;
    if (ground_type(type) != Logical)
        return std::nullopt;
    bool const compares = chance(0.6);
    // Equal and NotEqual are in both lists, so they meet numbers as well as logical operands.
    op::Id const id = compares ? oneOf({Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual})
                               : oneOf({Not, And, Or, And, Or, Equal, NotEqual});
    std::size_t const count = accum::from_base(id) ? 1 + below(3) : arity(id);
    return makeOp(id, makeEach(elementwiseOperands(type, count, compares ? numberUpTo(Real) : Logical)));
}

RandomExpressions::Made RandomExpressions::matrixOperator(Type const& type)
{
    if (!type.isArray() || sizeOf(type).size() != 2)
        return std::nullopt;
    type::Id const element = ground_type(type);
    // Products are made for numbers only, so a logical matrix is always a transpose.
    if (element == Logical || chance(0.4))
        return transpose(make(arrayOf(element, sizeOf(type).transpose())));
    std::size_t const inner = anyExtent();
    // Only the element types of these are used. One factor has the wanted element type, so the
    // product has it too; the shapes come from the inner extent, which may be 0.
    Types const factors = elementwiseOperands(type, 2, element);
    return mtimes(makeEach({arrayOf(ground_type(factors[0]), {sizeOf(type).m(), inner}),
                            arrayOf(ground_type(factors[1]), {inner, sizeOf(type).n()})}));
}

RandomExpressions::Made RandomExpressions::reduction(Type const& type)
{
    using enum accum::Id;
    // The largest draw lies beyond the rank of any size made here.
    std::size_t const dim = below(largestRank + 1);
    if (!type.isArray() || sizeOf(type)(dim) > 1)
        return std::nullopt;
    type::Id const element = ground_type(type);
    bool const empty = sizeOf(type)(dim) == 0;
    // The operand may have any extent along the reduced dimension. Beyond the largest rank the
    // size stays, or the operand would get a rank of 5.
    ArraySize const size = empty || dim == largestRank ? sizeOf(type) : sizeOf(type).replace(dim, anyExtent());

    // Extrema gives unsigned positions, and its result is empty along the dimension just when the
    // operand is: 2x3 along 0 gives 1x3, and 0x3 gives 0x3.
    if (element == Unsigned && (size(dim) == 0) == empty && chance(0.5)) {
        extrema::Id const id = oneOf({extrema::Id::Min, extrema::Id::Max});
        return Extrema(id, dim, make(arrayOf(numberUpTo(Real), size)));
    }
    // Accum leaves an extent of 1 even for an empty operand, so it cannot give an extent of 0.
    if (empty)
        return std::nullopt;
    accum::Id const id = element == Logical ? oneOf({Any, All}) : oneOf({Sum, Product, Min, Max});
    return Accum(id, dim, make(arrayOf(element, size)));
}

RandomExpressions::Made RandomExpressions::conditional(Type const& type)
{
    if (!type.isArray() || chance(0.4)) {
        Expressions const x = makeEach({scalarOf(Logical), type, type});
        return Conditional(x[0], x[1], x[2]);
    }
    // Either branch, or both, may be a scalar, because the condition has the full shape and gives
    // it to the result.
    auto const branch = [&] { return chance(0.7) ? type : scalarOf(ground_type(type)); };
    Expressions const x = makeEach({conversion_type(Logical, type), branch(), branch()});
    return ArrayConditional(x[0], x[1], x[2]);
}

RandomExpressions::Made RandomExpressions::selection(Type const& type)
{
    // Has at least one element, or no index could be in range.
    ArraySize const source = nonEmptySize();
    if (coverage_.emptyIndexLists && chance(0.05)) {
        if (type.isArray())
            return ArrayIndex(make(type), {});
        return ScalarIndex(make(arrayOf(ground_type(type), source)), {});
    }

    Expression const array = make(arrayOf(ground_type(type), source));
    // A block index counts through all elements of the source, and the result takes the shape of
    // the index.
    if (type.isArray() && chance(0.4))
        return BlockIndex(array, indexBelow(source.numElements(), conversion_type(Unsigned, type)));

    // Fewer indices than extents, as many, or more.
    std::size_t const fewest =
        type.isScalar() || sizeOf(type) == ArraySize{sizeOf(type).m(), 1} ? 1 : sizeOf(type).size();
    // A scalar or a column can do with one index; other shapes need one for each extent.
    std::size_t const count = fewest + below(3);
    Expressions indices;
    for (std::size_t dim = 0; dim < count; ++dim) {
        // The last index runs over all extents that are left. For a 2x3 source, a single index
        // stays below 6/1 = 6, the second of two below 6/2 = 3, and the third of three below 6/6 =
        // 1.
        std::size_t const extent = dim + 1 < count ? source(dim) : source.numElements() / source.stride(dim);
        if (type.isScalar())
            indices.push_back(indexBelow(extent, scalarOf(Unsigned)));
        else if (ArraySize const list{sizeOf(type)(dim), 1}; chance(0.7))
            indices.push_back(indexBelow(extent, arrayOf(Unsigned, list)));
        else
            indices.push_back(indexBelow(extent, arrayOf(Unsigned, list.transpose())));
    }
    return type.isScalar() ? Expression(ScalarIndex(array, indices)) : ArrayIndex(array, indices);
}

RandomExpressions::Made RandomExpressions::tupleOperation(Type const& type)
{
    if (type.isTuple() && chance(0.8))
        return Join(makeEach(type.get<TupleType>().types()));
    std::size_t const position = below(2);
    Types elements = {type, anyType()};
    // Puts the wanted type at the position that is extracted; at position 0 the swap changes
    // nothing.
    std::swap(elements[0], elements[position]);
    return Extract(make(TupleType(elements)), position);
}

RandomExpressions::Made RandomExpressions::concatenation(Type const& type)
{
    if (!type.isArray())
        return std::nullopt;
    // May be one past the last dimension, where the extent is 1, but stays below the largest rank.
    std::size_t const dim = below(std::min(largestRank, sizeOf(type).size() + 1));
    std::size_t left = sizeOf(type)(dim);
    Types pieces;
    for (std::size_t count = 1 + below(3); count > 0; --count) {
        // The last piece takes what is left, so the extents add up to the wanted one: 3 may be
        // split into 1, 0 and 2.
        std::size_t const extent = count == 1 ? left : below(left + 1);
        pieces.push_back(arrayOf(ground_type(type), sizeOf(type).replace(dim, extent)));
        left -= extent;
    }
    return Concatenate(makeEach(pieces), dim);
}

RandomExpressions::Made RandomExpressions::rearrangement(Type const& type)
{
    if (!type.isArray())
        return std::nullopt;
    ArraySize const& size = sizeOf(type);
    type::Id const element = ground_type(type);
    // A scalar can become an array of one element; any other size has to come from an array of
    // that size.
    if (chance(0.2))
        return toArray(make(size.numElements() == 1 ? scalarOf(element) : type));
    Extents extents = size.extents();
    if (chance(0.5)) {
        std::shuffle(extents.begin(), extents.end(), random_);
        // The operand needs as many elements as the result, which both shuffled extents and a flat
        // list keep.
        return Reshape(make(arrayOf(element, chance(0.5) ? ArraySize(extents) : ArraySize{size.numElements()})), size);
    }
    Extents factors;
    for (std::size_t& extent : extents)
        factors.push_back(chance(0.5) ? std::exchange(extent, 1) : 1);
    return Repmat(make(arrayOf(element, ArraySize(extents))), ArraySize(factors));
}

RandomExpressions::Made RandomExpressions::conversion(Type const& type)
{
    type::Id const source = anyElement();
    Expression const x = make(conversion_type(source, type));
    // A negative number has no unsigned counterpart, hence the absolute value; logical operands
    // have none to take.
    return Conversion(ground_type(type) == Unsigned && source != Logical ? abs(x) : x, ground_type(type));
}

RandomExpressions::Made RandomExpressions::wrapper(Type const& type)
{
    Expression const x = make(type);
    if (coverage_.namedCalls && chance(0.2))
        return NamedCall(FunctionName("identity"), {x});
    if (chance(0.3)) {
        // An integer equals itself, whereas a real value could be NaN, so the assert holds
        // whatever the value is.
        Expression const n = modelValue(scalarOf(Integer));
        return Assertion(x, {Assert(eq(n, n), AssertType::Error, vtf::MessageId("test:holds"), u"always holds")});
    }
    return Tag(x, oneOf<TagData>({line(1), line(2), Origins{line(3), line(4)}, TagData::unchecked()}));
}

/// Well-typed, by the rules of each operator.
RandomExpressions::Made RandomExpressions::dynamicOperator(Type const& type)
{
    if (!coverage_.dynamicOperators)
        return std::nullopt;
    ValuePath const p("p");
    // The identity, which fits any type as an update and serves as both parts of a transfer
    // function.
    Function const same({p}, p);
    bool const real = isAllReal(type);
    bool const realElements = real && !type.isTuple();
    // A case that does not suit the type returns nothing, and make draws a way again.
    switch (below(6)) {
    case 0:
        if (!real)
            return std::nullopt;
        // The operand may have any element types, since a derivative is real.
        return Der(below(3), make(withAnyElements(type)));
    case 1: {
        if (!realElements)
            return std::nullopt;
        Expressions const x = makeEach({type, scalarOf(Real)});
        return chance(0.5) ? Integ(x[0]) : Integ(x[0], x[1]);
    }
    case 2: {
        if (!realElements)
            return std::nullopt;
        Expressions const x = makeEach({type, scalarOf(Real), type, scalarOf(Real)});
        return chance(0.5) ? Delay(x[0], x[1], x[2]) : Delay(x[0], x[1], x[2], x[3]);
    }
    case 3: {
        if (type != scalarOf(Logical))
            return std::nullopt;
        std::size_t const which = below(3);
        if (which == 0)
            return Edge(make(type));
        return which == 1 ? Expression(InitialEvent()) : Sample(1.0);
    }
    case 4: {
        if (!realElements)
            return std::nullopt;
        Expression const input = modelValue(type);
        // The input has to be a plain path, but modelValue may give a Dot or a path in a
        // subsystem. The value then stays declared in the model though nothing uses it here.
        if (input.id() != Kind::ValuePath)
            return std::nullopt;
        return TransferFunction(input.get<ValuePath>(), same, same);
    }
    default: return chance(0.5) ? Expression(Last(make(type))) : Update(same, make(type));
    }
}

/// A chain of sums and differences, now and then of products, as a model's balance summed in a loop. It nests to the
/// left, ((c + a0*exp(x0)) - a1*exp(x1)) + ..., or else its sums nest to the right, a1*exp(x1) + (a0*exp(x0) + c), and
/// its differences and products to the left.
RandomExpressions::Made RandomExpressions::chain(Type const& type)
{
    using enum op::Id;
    if (ground_type(type) == Logical)
        return std::nullopt;
    bool const toTheRight = chance(0.3);
    std::size_t const links = 2 + below(24);
    // The widest element type and the full shape may come with any operand, so the chain may reach
    // the wanted type only at its last link.
    Types const types = elementwiseOperands(type, links + 1, ground_type(type));
    auto const term = [&](Type const& t) -> Expression {
        if (chance(0.3))
            return make(t);
        // These leaves are operands too.
        Type const coefficientType = chance(coverage_.mistakes) ? anyType() : t;
        // Calls leaf directly, so that most terms of up to 25 links stay small.
        Expression const coefficient = leaf(coefficientType);
        Type const valueType = chance(coverage_.mistakes) ? anyType() : t;
        Expression const value = leaf(valueType);
        if (ground_type(t) != Real)
            return times(coefficient, value);
        return times(coefficient, makeOp(oneOf({Exp, Sin, Cos}), {value}));
    };
    Expression result = make(types.front());
    for (std::size_t link = 1; link <= links; ++link) {
        op::Id const id = chance(0.1) ? Times : toTheRight ? oneOf({Plus, Plus, Plus, Minus}) : oneOf({Plus, Minus});
        Expression const next = term(types[link]);
        // Only sums can put the result so far on the right.
        result = toTheRight && id == Plus ? makeOp(id, {next, result}) : makeOp(id, {result, next});
    }
    return result;
}

/// Levels that each use the level below twice, as e[k+1] = sin(e[k])*e[k] + y, so that the graph has far fewer
/// distinct nodes than its tree.
RandomExpressions::Made RandomExpressions::sharedLevels(Type const& type)
{
    if (ground_type(type) == Logical)
        return std::nullopt;
    // Each level doubles the uses of the first expression, so six levels hold it 64 times in the
    // tree but once in the graph.
    std::size_t const levels = 2 + below(5);
    Expression level = make(type);
    for (std::size_t k = 0; k < levels; ++k) {
        Expression const y = leaf(type);
        // Sine gives real numbers only, so other element types use the level twice through a
        // maximum and a minimum.
        level = ground_type(type) == Real ? plus(times(sin(level), level), y) : plus(max(level, y), min(level, y));
    }
    return level;
}

} // namespace kx::core
