#include "band_plan.hpp"

#include "sixel_runs.hpp"
#include "sixel_tokens.hpp"

namespace {

std::uint32_t register_bytes(int k) {
  return sixel_tokens::register_tokens[static_cast<std::size_t>(k)].length;
}

// The shortest gap that takes more bytes than a "#k" of `bytes` bytes.
std::uint32_t shortest_dear_gap(std::uint32_t bytes, bool raw) {
  std::uint32_t gap = 1;
  while (sixel_runs::cost(gap, raw) <= bytes) ++gap;
  return gap;
}

}  // namespace

band_plan::band_plan(std::size_t max_width, bool raw)
    : pieces_(max_width * band_height + 1),
      starting_at_(max_width + 1),
      ending_at_(max_width + 1, -1) {
  for (std::uint32_t bytes = 0; bytes < piece_gaps_.size(); ++bytes) {
    piece_gaps_[bytes] = shortest_dear_gap(bytes, raw);
  }
}

void band_plan::make(band_columns& columns, std::size_t width, std::uint32_t origin,
                     bool after_pass, bool raw) {
  if (raw) {
    cut_pieces<true>(columns, origin, after_pass);
  } else {
    cut_pieces<false>(columns, origin, after_pass);
  }
  chain(width, origin, after_pass, raw);
}

template <bool raw>
void band_plan::cut_pieces(band_columns& columns, std::uint32_t origin, bool after_pass) {
  std::uint32_t n = 0;
  content_ = 0;
  per_colour_ = 0;
  bool first_pass = !after_pass;
  for_each_colour(columns.used(), [&](int k) {
    const column_bits* run = columns.begin(k);
    const column_bits* const end = columns.end(k);
    const auto colour = static_cast<std::uint8_t>(k);
    const std::uint32_t piece_gap = piece_gaps_[register_bytes(k)];
    std::uint32_t open = n;  // the piece that the runs go to
    pieces_[n++] = {run->column, 0, run, 0, no_piece, colour};
    per_colour_ +=
        (first_pass ? 0 : 1) + register_bytes(k) + sixel_runs::cost(origin + run->column, raw);
    first_pass = false;
    std::uint32_t run_end = run->column + run->width;
    std::size_t content = sixel_runs::cost(run->width, raw);
    std::size_t gaps = 0;
    // No branch on the data: each run ends the open piece for now and
    // writes a piece of its own, kept only where it starts after a gap.
    for (++run; run != end; ++run) {
      const std::uint32_t gap = run->column - run_end;
      const std::uint32_t split = gap >= piece_gap;
      const std::uint32_t bytes = sixel_runs::cost(gap, raw);
      gaps += bytes & (0u - split);
      content += (bytes & (split - 1)) + sixel_runs::cost(run->width, raw);
      band_piece& piece = pieces_[open];
      piece.end = run_end;
      piece.run_count = static_cast<std::uint32_t>(run - piece.runs);
      pieces_[n] = {run->column, 0, run, 0, no_piece, colour};
      open = split ? n : open;
      n += split;
      run_end = run->column + run->width;
    }
    band_piece& piece = pieces_[open];
    piece.end = run_end;
    piece.run_count = static_cast<std::uint32_t>(end - piece.runs);
    content_ += content;
    per_colour_ += gaps;
  });
  piece_count_ = n;
}

void band_plan::chain(std::size_t width, std::uint32_t origin, bool after_pass, bool raw) {
  // The pieces in order of their first column, by counting: those of one
  // column stay in the order made, colours ascending.
  std::fill(starting_at_.begin(), starting_at_.begin() + static_cast<std::ptrdiff_t>(width) + 1,
            0u);
  for (std::uint32_t i = 0; i < piece_count_; ++i) ++starting_at_[pieces_[i].start];
  std::uint32_t place = 0;
  for (std::size_t c = 0; c <= width; ++c) {
    const std::uint32_t n = starting_at_[c];
    starting_at_[c] = place;
    place += n;
  }
  by_start_.resize(piece_count_);
  for (std::uint32_t i = 0; i < piece_count_; ++i) by_start_[starting_at_[pieces_[i].start]++] = i;

  // For each colour, the pass that drew its latest piece.
  std::array<std::uint32_t, color_limit> holder;
  for (std::uint32_t i = 0; i < piece_count_; ++i) holder[pieces_[i].colour] = no_piece;
  chained_passes_.clear();
  chained_heads_.clear();
  free_.clear();
  chained_ = 0;
  std::size_t released = 0;  // the passes ending in columns below this are free
  for (const std::uint32_t i : by_start_) {
    band_piece& p = pieces_[i];
    // Passes become free in the order of their ends, so the top of free_
    // ended latest.
    for (; released <= p.start; ++released) {
      for (std::int32_t q = ending_at_[released]; q >= 0; q = chained_passes_[q].next_ending) {
        free_.push_back(std::uint64_t{static_cast<std::uint32_t>(q)} << 32 |
                        chained_passes_[q].stamp);
      }
      ending_at_[released] = -1;
    }
    std::uint32_t q = holder[p.colour];
    if (q != no_piece && chained_passes_[q].colour == p.colour) {
      chained_ += sixel_runs::cost(p.start - chained_passes_[q].end, raw);
    } else {
      q = no_piece;
      while (!free_.empty()) {
        const std::uint64_t top = free_.back();
        free_.pop_back();
        if (chained_passes_[top >> 32].stamp == static_cast<std::uint32_t>(top)) {
          q = static_cast<std::uint32_t>(top >> 32);
          break;
        }
      }
      if (q != no_piece) {
        chained_ +=
            register_bytes(p.colour) + sixel_runs::cost(p.start - chained_passes_[q].end, raw);
      } else {
        q = static_cast<std::uint32_t>(chained_passes_.size());
        chained_ += (after_pass || q > 0 ? 1 : 0) + register_bytes(p.colour) +
                    sixel_runs::cost(origin + p.start, raw);
        chained_passes_.push_back({0, no_piece, 0, -1, 0});
        chained_heads_.push_back(i);
      }
    }
    pass& s = chained_passes_[q];
    if (s.last != no_piece) pieces_[s.last].next = i;
    s.end = p.end;
    s.last = i;
    ++s.stamp;
    s.colour = p.colour;
    s.next_ending = ending_at_[p.end];
    ending_at_[p.end] = static_cast<std::int32_t>(q);
    holder[p.colour] = q;
  }
  for (const pass& s : chained_passes_) ending_at_[s.end] = -1;
}

void band_plan::choose(band_layout layout) {
  if (layout == band_layout::chained) {
    heads_ = chained_heads_;
    return;
  }
  heads_.clear();
  for (std::uint32_t i = 0; i < piece_count_; ++i) {
    if (i == 0 || pieces_[i - 1].colour != pieces_[i].colour) heads_.push_back(i);
    const bool same = i + 1 < piece_count_ && pieces_[i + 1].colour == pieces_[i].colour;
    pieces_[i].next = same ? i + 1 : no_piece;
  }
}
