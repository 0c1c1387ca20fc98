/*
 * Checks the arithmetic of array sizes and the index computations built on it. Elements are
 * numbered from 0 with the first dimension running fastest, and the expected positions follow from
 * that. The tests go from normalising sizes and refusing overflow to selecting, concatenating,
 * assigning and repeating elements, and one evaluates whole expressions at the highest dimension
 * allowed.
 */
#include "support/Testing.hpp"

#include <lang/core/Errors.hpp>
#include <lang/core/Indexable.hpp>

namespace kx::core {
namespace {

using namespace lang::core;
using ::testing::ElementsAre;
using List = std::vector<std::size_t>;

// Gives the linear positions that one index list per dimension selects, in the order of selection.
List selected(ArraySize const& size, std::initializer_list<List> ranges)
{
    IndexerBuilder builder(size);
    for (List const& range : ranges)
        builder.append(range);
    Indexer const indexer = builder.build();
    // Copies the positions, as the indexer ends with this call.
    return {indexer.positions().begin(), indexer.positions().end()};
}

TEST(ArraySize, IsNormalised)
{
    // Trailing extents of 1 are dropped, but two dimensions always remain, so {4} below becomes
    // 4x1.
    EXPECT_THAT((ArraySize{2, 3, 1, 1, 1}.extents()), ElementsAre(2, 3));
    EXPECT_THAT((ArraySize{4}.extents()), ElementsAre(4, 1));
    // Each multiplier is the product of the extents before it: 1, then 4, then 4 * 1 = 4.
    EXPECT_THAT((ArraySize{4, 1, 3, 1}.multipliers()), ElementsAre(1, 4, 4));
    // The dimensions between the old end and the new extent are filled with 1.
    EXPECT_THAT((ArraySize{2, 3}.replace(6, 2).extents()), ElementsAre(2, 3, 1, 1, 1, 1, 2));
    EXPECT_EQ((ArraySize{2, 3, 4}.replace(2, 1)), (ArraySize{2, 3}));
    // The shorter size counts as 1 along the missing dimension: 2 * 1, 3 * 0, 1 * 2.
    EXPECT_EQ((ArraySize{2, 3} * ArraySize{1, 0, 2}), (ArraySize{2, 0, 2}));
}

TEST(ArraySize, RefusesWhatOverflows)
{
    // 2^32 * 2^32 is 2^64, one more than 64 bits can hold.
    constexpr std::size_t huge = std::size_t{1} << 32;
    EXPECT_RAISES((ArraySize{huge, huge}), SizeError, "fits 64 bits");
    // There are no elements here, yet the first extent alone overflows. The last check differs:
    // its extents fit one by one and their product is 0.
    EXPECT_RAISES((ArraySize{huge, 0} * ArraySize{huge, 1}), SizeError, "fit 64 bits");
    EXPECT_RAISES((ArraySize{1, 1}.replace(SIZE_MAX, 2)), SizeError, "a dimension below");
    EXPECT_EQ((ArraySize{huge, huge, 0}.numElements()), 0U);
}

/// Extents of 1, but for a 2 along `dim`.
Extents twoAlong(std::size_t dim)
{
    Extents extents(dim + 1, 1);
    extents[dim] = 2;
    return extents;
}

TEST(ArraySize, TakesAnExtentOtherThanOneBelowDimension65536Only)
{
    Expression const five = toArray(Constant(5.0));
    Constant const pair = column({1.0, 2.0});
    // Holds a function rather than an expression, since building at dimension 65536 may itself
    // raise and must do so inside the check.
    struct Row {
        char const* name;
        std::function<Expression(std::size_t dim)> build;
        Constant elements;
    };
    Row const rows[] = {
        {"a repetition", [&](std::size_t dim) { return Repmat(five, ArraySize(twoAlong(dim))); }, column({5.0, 5.0})},
        {"a reshape", [&](std::size_t dim) { return Reshape(pair, ArraySize(twoAlong(dim))); }, pair},
        {"a uniform array", [](std::size_t dim) { return UniformArray(1.0, ArraySize(twoAlong(dim))); },
         column({1.0, 1.0})},
        {"a concatenation",
         [&](std::size_t dim) {
             return Concatenate({five, five}, dim);
         },
         column({5.0, 5.0})},
        {"an index array for each dimension",
         [&](std::size_t dim) {
             // Index 0 along each lower dimension and twice 0 along the last one pick the first
             // element of `pair` two times, hence 1.0 and 1.0.
             Expressions indices(dim, column({0UL}));
             indices.push_back(column({0UL, 0UL}));
             return ArrayIndex(pair, indices);
         },
         column({1.0, 1.0})},
    };
    Model const model;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        // 65535 is the highest dimension that may have an extent other than 1.
        Expression const below = row.build(65535);
        ArraySize const size(twoAlong(65535));
        EXPECT_EQ(model.types()(below), arrayOf(Real, size));
        EXPECT_EQ(model.evaluate(below), indexable::Reshape(row.elements, size));
        EXPECT_RAISES(model.types()(row.build(65536)), SizeError, "expected a dimension below 65536, found 65536");
    }
}

TEST(Indexing, TheLastSubscriptSpansTheRemainingDimensions)
{
    ArraySize const size{2, 3, 4};
    // The last subscript runs over 3 * 4 = 12 places: 1 + 5 * 2 = 11.
    EXPECT_EQ(to_linear_index(size, {1, 5}), 11U);
    // 1 + 2 * 2 + 3 * 6 = 23. A subscript past the last dimension must be 0.
    EXPECT_EQ(to_linear_index(size, {1, 2, 3, 0}), 23U);
    // Each entry is just past a limit: 2 rows, 12 remaining places, 24 elements, and an extent of
    // 1.
    for (Extents const& outside : {Extents{2, 0}, {1, 12}, {24}, {0, 0, 0, 1}})
        EXPECT_EQ(to_linear_index(size, outside), std::nullopt);
    // The inverse needs the number of subscripts, as 11 could be split in several ways.
    EXPECT_THAT(*to_multi_index(size, 11, vtf::Positive(2UL)), ElementsAre(1, 5));
    EXPECT_THAT(*to_multi_index(size, 23, vtf::Positive(4UL)), ElementsAre(1, 2, 3, 0));

    // The first list runs fastest: 1 + 4 + 18 = 23, 0 + 4 + 18 = 22, then 5 and 4 from page 0.
    EXPECT_THAT(selected(size, {{1, 0}, {2}, {3, 0}}), ElementsAre(23, 22, 5, 4));
    EXPECT_THAT(selected(size, {{1}, {11, 0}}), ElementsAre(23, 1));
    // Repeated indices are kept, so an element may be selected twice.
    EXPECT_THAT(selected({2, 1}, {{1}, {0}, {0, 0}}), ElementsAre(1, 1));
    // No list at all selects everything, while an empty list, as in the next check, selects
    // nothing.
    EXPECT_THAT(selected({2, 1}, {}), ElementsAre(0, 1));
    EXPECT_THAT(selected(size, {{}, {1}}), ElementsAre());
    // The bounds are checked even when an empty list means that nothing would be read.
    EXPECT_RAISES(selected(size, {{}, {3}, {0}}), IndexError,
                  "expected an index below 3 along dimension 1 of 2x3x4, found 3");
}

TEST(Indexing, ConcatenationInterleavesAndItsInverseFindsTheSource)
{
    // The extents along dimension 1 are 1, 0 and 2, which add up to 3.
    ArraySize const sizes[] = {{2, 1, 2}, {2, 0, 2}, {2, 2, 2}};
    Concatenator const layout(1, sizes);
    InverseConcatenator const inverse(1, sizes);
    EXPECT_EQ(layout.size(), (ArraySize{2, 3, 2}));

    // A page of the result has 6 elements. The first operand fills column 0 of both pages, the
    // third columns 1 and 2, and the empty one nothing.
    List const destinations[] = {{0, 1, 6, 7}, {}, {2, 3, 4, 5, 8, 9, 10, 11}};
    for (auto const& entry : layout) {
        List const& expected = destinations[entry.src()];
        EXPECT_TRUE(std::ranges::equal(entry.dstIndexer().positions(), expected));
        for (std::size_t k = 0; k < expected.size(); ++k) {
            // Going back must give the operand and the place within it: position 6 is element 2 of
            // operand 0.
            EXPECT_EQ(inverse(expected[k]).operand, entry.src());
            EXPECT_EQ(inverse(expected[k]).index, k);
        }
    }
    EXPECT_RAISES(inverse(12), IndexError, "below 12");
    // Along dimension 0 the other extents must agree, and here they are 1 and 0.
    EXPECT_RAISES(Concatenator(0, sizes), SizeError, "found 2x1x2 and 2x0x2");
}

TEST(Indexing, AssignWidensAndLeavesCopiesAlone)
{
    Constant target = column({1.0, 2.0});
    Constant const copy = target;
    // Writes element 1 of the source, true, to element 1 of the target, where it becomes 1.0.
    indexable::Assign(target, List{1}, column({false, true}), List{1});
    EXPECT_EQ(target, column({1.0, 1.0}));
    EXPECT_EQ(copy, column({1.0, 2.0}));

    Constant narrow = column({1});
    // The type decides, not the value: 1.0 would fit an integer and is refused all the same.
    EXPECT_RAISES(indexable::Assign(narrow, List{0}, copy, List{0}), TypeError, "that integer can hold, found real");
    EXPECT_RAISES(indexable::Assign(target, List{2}, copy, List{0}), IndexError, "below 2");
}

TEST(Indexing, RepetitionTilesAndReshapeKeepsTheOrder)
{
    Constant const row = array({1, 2}, {1, 2});
    // In column order each column of the 2x4 result holds one value twice.
    EXPECT_EQ(indexable::Repmat(row, {2, 2}), array({2, 4}, {1, 1, 2, 2, 1, 1, 2, 2}));
    EXPECT_EQ(indexable::Repmat(row, {1, 1, 2}), array({1, 2, 2}, {1, 2, 1, 2}));
    // A count of 0 gives an empty array that keeps its other extent and its element type.
    EXPECT_EQ(indexable::Repmat(row, {0, 1}), array<int>({0, 2}, {}));
    EXPECT_EQ(indexable::Reshape(row, {2}), column({1, 2}));
    EXPECT_RAISES(indexable::Reshape(row, {3}), SizeError, "expected a size of 2 elements");
    EXPECT_RAISES(indexable::ToIndex(1), TypeError, "expected an unsigned index, found integer");
}

} // namespace
} // namespace kx::core
