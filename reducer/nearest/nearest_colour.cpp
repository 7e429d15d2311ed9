/*
 * Answers the queries that find() cannot settle inline: through the neighbour lists when there are
 * lists and a guess, else by a plain scan of a small palette or a walk of the tree. The routes
 * agree on the answer, so the choice changes only the time.
 */
#include "nearest/nearest_colour.hpp"

#include <cstddef>
#include <vector>

#include "parallel_blocks.hpp"

namespace {

// Lists pay from about this many queries per entry.
constexpr std::size_t list_queries_per_entry = 64;
// Palettes up to this size are searched by a plain scan, which beats the
// tree's branches there.
constexpr std::size_t scan_limit = 32;

}  // namespace

search_aids aids_for(std::size_t entries, std::size_t queries) {
  if (entries > neighbour_list_limit) return search_aids::tree_only;
  // For 256 entries, 16384 queries or more get lists, 256 to 16383 get radii, and fewer the tree
  // alone.
  if (queries >= list_queries_per_entry * entries) return search_aids::lists;
  if (queries >= entries) return search_aids::radii;
  return search_aids::tree_only;
}

// The tree refers to the vector it is given, so it is built on the member copy, which must stay
// declared before it.
nearest_colour::nearest_colour(const std::vector<colour_point>& palette, search_aids aids,
                               const nearest_colour* earlier)
    : palette_(palette),
      tree_(palette_),
      index_(palette_, aids, earlier != nullptr ? &earlier->index_ : nullptr) {}

int nearest_colour::find_searching(const colour_point& x, int guess) const {
  // find_by_scan() reads entry 0 unconditionally, so an empty palette has to leave here.
  if (palette_.empty()) return -1;
  if (guess < 0 || static_cast<std::size_t>(guess) >= palette_.size()) guess = -1;
  if (guess >= 0 && index_.has_lists()) return index_.find_near_guess(x, guess, tree_);
  if (palette_.size() <= scan_limit) return find_by_scan(x);
  return tree_.find(x, guess);
}

int nearest_colour::find_by_scan(const colour_point& x) const {
  // Strictly nearer only: ties stay with the lower index.
  int best = 0;
  double best_d = distance2(x, palette_[0]);
  for (std::size_t i = 1; i < palette_.size(); ++i) {
    const double d = distance2(x, palette_[i]);
    if (d < best_d) {
      best_d = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

void find_nearest(const nearest_colour& search, const colorhist_entry* colours, std::size_t n,
                  const colour_space& space, std::vector<int>& nearest) {
  // Each colour writes only its own slot, so the ranges need no lock; `nearest` must already hold
  // `n` guesses.
  for_each_range(n, parallel_searches_from, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      nearest[i] = search.find(space.to_point(colours[i].color), nearest[i]);
  });
}
