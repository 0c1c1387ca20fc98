#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vtf {

/// `seed` with `value` mixed in. The formula is fixed, so hashes do not change with the version of Boost.
[[nodiscard]] constexpr std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value)
{
    constexpr std::uint64_t multiplier = 0xc6a4a7935bd1e995;
    value *= multiplier;
    value ^= value >> 47;
    value *= multiplier;
    return (seed ^ value) * multiplier + 0xe6546b64;
}

inline std::uint64_t hash_text(std::string_view text)
{
    return std::hash<std::string_view>()(text);
}

/// Receives the bytes of a value, piece by piece, to build a digest that is the same on every machine.
using DigestSink = std::function<void(char const*, unsigned long)>;

/// Feeds `value` as 8 bytes, the most significant first.
inline void incorporate_data(DigestSink& sink, std::uint64_t value)
{
    std::array<char, 8> bytes{};
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte, value >>= 8)
        *byte = static_cast<char>(value & 0xff);
    sink(bytes.data(), bytes.size());
}

/// Feeds the length before the characters, so that neighbouring texts cannot run together.
inline void incorporate_data(DigestSink& sink, std::string_view text)
{
    incorporate_data(sink, text.size());
    sink(text.data(), text.size());
}

} // namespace vtf
