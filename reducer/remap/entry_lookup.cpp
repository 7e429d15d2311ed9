#include "remap/entry_lookup.hpp"

std::unique_ptr<entry_lookup> make_entry_lookup(const colour_census& census,
                                                const nearest_colour& search,
                                                const colour_space& space,
                                                std::vector<int>& nearest) {
  // Each entry to its nearest palette colour first.
  const auto size = static_cast<std::size_t>(census.size());
  if (nearest.size() != size) nearest.assign(size, -1);
  find_nearest(search, census.entries(), size, space, nearest);
  if (census.listed()) {
    // Every colour is an entry: its lookup is final.
    auto listed = std::make_unique<listed_lookup>(size);
    for (std::size_t i = 0; i < size; ++i) listed->add(census.entries()[i].color, nearest[i]);
    return listed;
  }
  // A cell's lookup is a guess for the colours in it.
  return std::make_unique<searched_lookup>(*census.grid(), nearest, search, space);
}
