/*
 * Checks constant arithmetic against values worked out by hand: operators, reductions,
 * conversions, error messages, and the equality and hash of constants. Arrays are given as a size
 * and a flat list in column-major order. Most checks compare whole constants, which works for NaN
 * too because this equality is structural; the Equal operator, by contrast, finds two NaNs
 * unequal.
 */
#include "support/Testing.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/Errors.hpp>
#include <lang/core/TypeRules.hpp>

namespace kx::core {
namespace {

using namespace lang::core;
using enum op::Id;

constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

TEST(Arithmetic, OperatorsAgreeWithHandWorkedValues)
{
    struct Row {
        op::Id id;
        Constants operands;
        Constant expected;
    };
    // Its rows are 1 3 5 and 2 4 6. Times the column (1, 0.5, -1) that gives 1 + 1.5 - 5 = -2.5
    // and 2 + 2 - 6 = -2.
    Constant const m = array({2, 3}, {1, 2, 3, 4, 5, 6});
    // Promotion in pairs would fail the first rows: -1 with 2UL alone raises, and 65536 * 65536
    // would wrap to 0 before 1.0 made it real. Mod takes 7 by -3 as 7 - 9 = -2, returns the
    // dividend for an integer or real divisor of 0, and gives 0 for lowest by -1, whose quotient
    // does not fit. Round takes halves away from zero.
    Row const rows[] = {
        // Promotion is of all operands at once, not pair by pair.
        {Plus, {1, 2UL}, 3UL},
        {Times, {65536, 65536, 1.0}, 4294967296.0},
        {Plus, {-1, 2UL, 0.5}, 1.5},
        {Divide, {-1, 2UL}, -0.5},
        {Power, {2, -1}, 0.5},
        {Less, {-1, 0.5}, true},
        // Integers wrap.
        {Plus, {highest, 1}, lowest},
        {Times, {65536, 65536}, 0},
        {Minus, {1UL, 2UL}, largest},
        {Uminus, {lowest}, lowest},
        {Abs, {lowest}, lowest},
        // The remainder has the divisor's sign.
        {Mod,
         {column({7, -7, 7, -7, 6, 5, lowest}), column({3, 3, -3, -3, -3, 0, -1})},
         column({1, 2, -2, -1, 0, 5, 0})},
        {Mod, {column({5.5, -5.5, 5.5, 5.5}), column({2.0, 2.0, -2.0, 0.0})}, column({1.5, 0.5, -0.5, 5.5})},
        {Mod, {largest, 2UL}, 1UL},
        {Floor, {column({-2.5, 2.5})}, column({-3.0, 2.0})},
        {Ceil, {column({-2.5, 2.5})}, column({-2.0, 3.0})},
        {Round, {column({-2.5, 2.5, 0.4})}, column({-3.0, 3.0, 0.0})},
        {Trunc, {column({-2.5, 2.5})}, column({-2.0, 2.0})},
        {Round, {largest}, largest},
        {Sign, {column({-0.1, 0.0, 4.0, notANumber})}, column({-1.0, 0.0, 1.0, notANumber})},
        {Sign, {largest}, 1UL},
        // Reals never raise.
        {Divide, {1.0, 0.0}, infinity},
        {Sqrt, {-1}, notANumber},
        {Log, {0.0}, -infinity},
        {Log10, {1000}, 3.0},
        {Atan2, {1.0, 0.0}, std::numbers::pi / 2},
        {Max, {1.0, notANumber, 3.0}, notANumber},
        {Min, {notANumber, 1.0}, notANumber},
        {Min, {column({1, 5}), 3, column({2, 4})}, column({1, 3})},
        {Equal, {notANumber, notANumber}, false},
        {NotEqual, {column({true, false}), true}, column({false, true})},
        {GreaterEqual, {2, column({1, 2, 3})}, column({true, true, false})},
        {And, {true, column({true, false}), true}, column({true, false})},
        {Or, {false, false}, false},
        {Not, {column({true, false})}, column({false, true})},
        {Minus, {10, array({1, 1, 2}, {1, 2})}, array({1, 1, 2}, {9, 8})},
        {Plus, {1.0, array<int>({0, 3}, {})}, array<double>({0, 3}, {})},
        {Transpose, {m}, array({3, 2}, {1, 3, 5, 2, 4, 6})},
        {Mtimes, {m, column({1.0, 0.5, -1.0})}, column({-2.5, -2.0})},
        {Mtimes, {array<int>({2, 0}, {}), array<int>({0, 1}, {})}, column({0, 0})},
    };
    for (Row const& row : rows)
        EXPECT_EQ(apply(row.id, row.operands, true), row.expected) << name(row.id) << tuple(row.operands);
    // Constants treat 0.0 and -0.0 as equal, so the sign of the remainder is checked through its
    // inverse: -0.0 would give minus infinity.
    EXPECT_EQ(apply(Inv, apply(Mod, -4.0, 2.0)), Constant(infinity));
    // With promotion off, integer operands give an integer power, where the table's 2 to the power
    // -1 became the real 0.5.
    EXPECT_EQ(apply(Power, Constants{-3, 3}, false), Constant(-27));
}

TEST(Arithmetic, ReductionsAgreeWithHandWorkedValues)
{
    // Page 0 has the rows 1 3 and 8 4, page 1 the rows 5 7 and 6 2. Sums down the columns are
    // therefore 9, 7, 11 and 9, and products along the rows 3, 32, 35 and 12.
    Constant const cube = array({2, 2, 2}, {1, 8, 3, 4, 5, 6, 7, 2});
    Constant const empty = array<double>({0, 2}, {});
    Constant const withNaN = column({1.0, notANumber, 5.0, notANumber});

    EXPECT_EQ(apply(accum::Id::Sum, 0, cube), array({1, 2, 2}, {9, 7, 11, 9}));
    EXPECT_EQ(apply(accum::Id::Product, 1, cube), array({2, 1, 2}, {3, 32, 35, 12}));
    EXPECT_EQ(apply(accum::Id::Max, 2, cube), array({2, 2}, {5, 8, 7, 4}));
    // The cube has no dimension 7, so there is nothing to reduce and it comes back unchanged.
    EXPECT_EQ(apply(accum::Id::Min, 7, cube), cube);
    EXPECT_EQ(apply(accum::Id::Min, 0, withNaN), column({notANumber}));
    EXPECT_EQ(apply(accum::Id::Any, 1, array({2, 2}, {false, false, true, false})), column({true, false}));
    EXPECT_EQ(apply(accum::Id::All, 0, column<bool>({})), column({true}));
    // Reducing over no elements gives the neutral value of the operation: infinity for a real Min,
    // and lowest for an integer Max.
    EXPECT_EQ(apply(accum::Id::Min, 0, empty), array({1, 2}, {infinity, infinity}));
    EXPECT_EQ(apply(accum::Id::Max, 0, column<int>({})), column({lowest}));
    // Here the dimension of size 2 is reduced and the empty one remains, so the result is 0x1 and
    // holds no zeros.
    EXPECT_EQ(apply(accum::Id::Sum, 1, empty), column<double>({}));

    EXPECT_EQ(apply(extrema::Id::Min, 1, cube), array({2, 1, 2}, {0UL, 1UL, 0UL, 1UL}));
    // Of equal elements the first position counts, and a NaN outranks the larger 5.0 in the next
    // check.
    EXPECT_EQ(apply(extrema::Id::Max, 0, column({1, 3, 3})), column({1UL}));
    EXPECT_EQ(apply(extrema::Id::Max, 0, withNaN), column({1UL}));
    // Unlike Max, which falls back on a neutral value, a position needs an element to point at, so
    // the empty dimension stays.
    EXPECT_EQ(apply(extrema::Id::Max, 0, empty), array<std::uint64_t>({0, 2}, {}));
}

TEST(Arithmetic, ConversionTruncatesAndRefusesWhatDoesNotFit)
{
    // The fraction is cut off before the range is checked: -2147483648.5 becomes lowest, which
    // fits, and -0.5 becomes an unsigned 0.
    EXPECT_EQ(convert(Integer, column({-2.7, 2.7, -2147483648.5})), column({-2, 2, lowest}));
    EXPECT_EQ(convert(Unsigned, -0.5), Constant(0UL));
    EXPECT_EQ(convert(Logical, column({0.0, 0.1})), column({false, true}));
    EXPECT_EQ(convert(Real, true), Constant(1.0));

    // Besides NaN, these are the first whole numbers beyond each end of the 32-bit range, and the
    // largest unsigned.
    for (Constant const& value : Constants{notANumber, 2147483648.0, -2147483649.0, largest})
        EXPECT_RAISES(convert(Integer, value), ConversionError, "expected a value that integer can hold");
    for (Constant const& value : Constants{-1, -1.0, 18446744073709551616.0, infinity})
        EXPECT_RAISES(convert(Unsigned, value), ConversionError, "expected a value that unsigned can hold");
    EXPECT_RAISES(apply(Plus, -1, 2UL), ConversionError, "found -1");
}

TEST(Arithmetic, WrongOperandsSayWhatWasExpectedAndFound)
{
    Constant const two = column({1.0, 2.0});
    EXPECT_RAISES(apply(Plus, true, 1.0), TypeError, "expected numbers for plus, found logical");
    EXPECT_RAISES(apply(And, 1.0, 1.0), TypeError, "expected logicals for and, found real");
    EXPECT_RAISES(apply(Equal, true, 1), TypeError, "found logical and integer");
    EXPECT_RAISES(apply(Plus, Constants{1, 1.0}, false), TypeError, "expected one element type for plus");
    EXPECT_RAISES(apply(Sin, tuple({1.0})), TypeError, "found the tuple (real)");
    // A 1x1 array does not stretch to fit another size as a scalar does.
    EXPECT_RAISES(apply(Plus, two, column({1.0})), SizeError, "found real[2x1] and real[1x1]");
    EXPECT_RAISES(apply(Mtimes, two, two), SizeError, "found 2x1 and 2x1");
    EXPECT_RAISES(apply(Transpose, array({1, 1, 2}, {1, 2})), SizeError, "expected a matrix, found the size 1x1x2");
    EXPECT_RAISES(apply(Transpose, 1.0), vtf::BadGet, "expected lang::core::ArrayType, found lang::core::ScalarType");
    EXPECT_RAISES(apply(Minus, 1.0), InvalidOpArity, "expected 2 operand(s) for minus, found 1");
    EXPECT_RAISES(apply(accum::Id::Sum, 0, 1.0), vtf::BadGet, "ArrayType");
    EXPECT_RAISES(apply(accum::Id::All, 0, two), TypeError, "found real");
    EXPECT_RAISES(array_conditional(column({true}), two, 1.0), SizeError, "found logical[1x1] and real[2x1]");
    EXPECT_RAISES(extract(tuple({1.0}), 1), IndexError, "below 1");
    EXPECT_RAISES(array({2, 2}, {1, 2, 3}), SizeError, "expected 4 elements for the size 2x2, found 3");
}

TEST(Constants, EqualityIsStructuralAndAgreesWithTheHash)
{
    // The sign of a zero or a NaN must affect neither equality nor the hash, also inside a tuple
    // of arrays. Equal constants with different hashes would be lost in a hashed container.
    for (auto const& [a, b] : {std::pair<Constant, Constant>{notANumber, -notANumber},
                               {0.0, -0.0},
                               {tuple({column({0.0, notANumber})}), tuple({column({-0.0, notANumber})})}}) {
        EXPECT_EQ(a, b);
        EXPECT_EQ(hash_value(a), hash_value(b));
    }
    // Element type and shape are part of the value: integer 0 is not real 0.0, a scalar is not a
    // 1x1 array, and a column is not a row.
    EXPECT_NE(Constant(0), Constant(0.0));
    EXPECT_NE(Constant(1.0), column({1.0}));
    EXPECT_NE(column({1, 2}), array({1, 2}, {1, 2}));
    EXPECT_TRUE(is_uniform(column({2.0, 2.0}), 2.0));
    EXPECT_FALSE(is_uniform(column({2, 2}), 2.0));
}

TEST(Constants, LiteralsSpellOutTheirElements)
{
    // The arguments are start, step and stop, with the stop excluded: 2, 5 and 8, but not 11. With
    // two arguments the step is left out, and equal ends give an empty column.
    EXPECT_EQ(Constant(to_constant(Colon(2, 3, 11))), column({2UL, 5UL, 8UL}));
    EXPECT_EQ(Constant(to_constant(Colon(3, 3))), column<std::uint64_t>({}));
    EXPECT_EQ(to_constant(Eye(Integer, {2, 3})), array({2, 3}, {1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(make_constant(TupleType({scalarOf(Logical), arrayOf(Real, {2})})), tuple({false, column({0.0, 0.0})}));
}

} // namespace
} // namespace kx::core
