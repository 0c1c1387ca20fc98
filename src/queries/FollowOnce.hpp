#pragma once

namespace kx::core {

/// The entry of `path` in `memo`, which `fill` makes if there is none yet.
///
/// The entry is there, though unfinished, while `fill` runs, which is what ends a cyclic definition. If `fill` raises
/// it is removed again, so that no later call takes it for complete. `memo` must keep its entries in place as it grows.
template <class Memo, class Fill>
typename Memo::mapped_type const& followOnce(Memo& memo, typename Memo::key_type const& path, Fill fill)
{
    auto const [position, isNew] = memo.try_emplace(path);
    auto& entry = position->second;
    if (isNew) {
        try {
            fill(entry);
        } catch (...) {
            memo.erase(path);
            throw;
        }
    }
    return entry;
}

} // namespace kx::core
