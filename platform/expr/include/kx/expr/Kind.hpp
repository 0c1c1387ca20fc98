#pragma once

#include <cstdint>
#include <initializer_list>

namespace kx::core {

/// The kinds of node, each named after its class.
enum class Kind : std::uint8_t {
    Constant = 0,
    Colon = 1,
    Eye = 2,
    UniformArray = 3,
    Op = 4,
    Accum = 5,
    Extrema = 6,
    Conditional = 7,
    ArrayConditional = 8,
    BlockIndex = 9,
    ArrayIndex = 10,
    ScalarIndex = 11,
    Extract = 12,
    Concatenate = 13,
    Join = 14,
    Call = 15,
    Reshape = 16,
    Repmat = 17,
    Conversion = 18,
    ToArray = 19,
    Assertion = 20,
    NamedCall = 21,
    Tag = 22,
    Der = 23,
    Integ = 24,
    Delay = 25,
    TransferFunction = 26,
    Edge = 27,
    Last = 28,
    InitialEvent = 29,
    Update = 30,
    Sample = 31,
    ValuePath = 32,
    SubsystemValuePath = 33,
    StartTime = 34,
    Time = 35,
    Dot = 36,
};

class KindSet {
public:
    constexpr KindSet() = default;
    constexpr KindSet(std::initializer_list<Kind> kinds)
    {
        for (Kind const kind : kinds)
            bits_ |= std::uint64_t{1} << static_cast<unsigned>(kind);
    }

    constexpr bool has(Kind kind) const { return intersects({kind}); }
    constexpr bool intersects(KindSet other) const { return (bits_ & other.bits_) != 0; }

    friend constexpr KindSet operator|(KindSet a, KindSet b)
    {
        a.bits_ |= b.bits_;
        return a;
    }

    /// One bit for each kind, the bit of a kind being `1 << kind`; the top byte is never used.
    constexpr std::uint64_t bits() const { return bits_; }
    static constexpr KindSet fromBits(std::uint64_t bits)
    {
        KindSet set;
        set.bits_ = bits;
        return set;
    }

private:
    std::uint64_t bits_ = 0;
};

/// Not a kind but a fact kept with them: an operator that takes any number of operands (plus, times, and, or, max,
/// min) applied to only one, which has that operand's value. `Expression::contains` answers for it as for a kind.
inline constexpr KindSet loneOperandOps = KindSet::fromBits(std::uint64_t{1} << 37);
/// Not a kind either: a scalar `Constant` or a `UniformArray` whose value is 0, 0u, 0.0, -0.0 or false.
inline constexpr KindSet zeroLiterals = KindSet::fromBits(std::uint64_t{1} << 38);

} // namespace kx::core
