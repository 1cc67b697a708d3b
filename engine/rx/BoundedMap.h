// The entry of a key in a map that holds at most a bound of entries: a new key past the bound
// first forgets the entry that `older` orders first (the least recently active one).
#pragma once

#include <algorithm>
#include <cstddef>

namespace quillmere {

template <class TMap, class TOlder>
typename TMap::mapped_type& BoundedEntry(TMap& map, const typename TMap::key_type& key,
                                         std::size_t bound, TOlder older) {
  auto found = map.find(key);
  if (found != map.end()) return found->second;
  if (map.size() >= bound) {
    map.erase(std::min_element(map.begin(), map.end(), [&](const auto& a, const auto& b) {
      return older(a.second, b.second);
    }));
  }
  return map.try_emplace(key).first->second;
}

}  // namespace quillmere
