#pragma once

// GCC 12 cannot see that a small vector which is moved fits its inline buffer, and warns in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include <boost/container/small_vector.hpp>
#pragma GCC diagnostic pop
#else
#include <boost/container/small_vector.hpp>
#endif

#include <cstddef>

namespace vtf {

/// A vector that allocates nothing for up to `InlineCount` elements.
template <class T, std::size_t InlineCount>
using SmallVector = boost::container::small_vector<T, InlineCount>;

} // namespace vtf
