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

// The run before each colour's first: no run joins it, and the gap from
// it to any column ends a piece.
constexpr colour_run stop = {std::uint32_t{1} << 31, 0, 0xFF};  // no mask is 0xFF

}  // namespace

// The arrays are left unwritten (new of a trivial type), so their pages are
// touched only as far as a picture uses them.
band_plan::band_plan(std::size_t max_width, bool raw)
    : raw_(raw),
      runs_(new colour_run[max_width * band_height + color_limit]),
      pieces_(new band_piece[max_width * band_height]),
      by_start_(new std::uint32_t[max_width * band_height]),
      starting_at_(max_width + 1),
      ending_at_(max_width + 1, -1) {
  for (std::uint32_t bytes = 0; bytes < piece_gaps_.size(); ++bytes) {
    piece_gaps_[bytes] = shortest_dear_gap(bytes, raw);
  }
}

void band_plan::make(const band_columns& columns, std::uint32_t origin, bool after_pass) {
  group(columns);
  if (raw_) {
    cut_pieces<true>(origin, after_pass);
  } else {
    cut_pieces<false>(origin, after_pass);
  }
  order_pieces(columns.width());
  chain(origin, after_pass);
}

void band_plan::group(const band_columns& columns) {
  used_ = columns.used();
  used_count_ = columns.used_count();
  // Each colour's group of runs, after a stop, with room for a run per span
  // it is in.
  std::array<colour_run*, color_limit> next;
  std::size_t start = 0;
  for (std::uint32_t j = 0; j < used_count_; ++j) {
    const auto k = static_cast<int>(used_[j]);
    const auto u = static_cast<std::size_t>(k);
    runs_[start] = stop;
    next[u] = runs_.get() + start + 1;
    first_run_[u] = static_cast<std::uint32_t>(start + 1);
    start += columns.spans_with(k) + 1;
  }
  // Each colour in each span: a run of its own, or the colour's run in the
  // columns before widened when it has the same rows.  No branch on
  // whether it joins: the run is written either way, and kept by moving
  // the colour's next place on only when it does not.
  const colour_rows* listed = columns.colours();
  for (const column_span& span : columns.spans()) {
    const std::uint32_t c = span.column;
    const std::uint32_t width = span.width;
    for (std::uint32_t j = span.first; j < span.first + span.count; ++j) {
      const std::uint32_t k = listed[j].colour;
      const std::uint32_t mask = listed[j].mask;
      colour_run* run = next[k];
      colour_run* before = run - 1;
      const bool join = (before->column + before->width == c) & (before->mask == mask);
      *run = {c, width, mask};
      before->width += join ? width : 0;
      next[k] = run + !join;
    }
  }
  for (std::uint32_t j = 0; j < used_count_; ++j) {
    const auto k = static_cast<int>(used_[j]);
    const auto u = static_cast<std::size_t>(k);
    run_count_[u] = static_cast<std::uint32_t>(next[u] - (runs_.get() + first_run_[u]));
  }
}

template <bool raw>
void band_plan::cut_pieces(std::uint32_t origin, bool after_pass) {
  std::uint32_t n = 0;
  std::size_t content = 0;
  std::size_t per_colour = 0;
  bool first_pass = !after_pass;  // the only pass without a "$" before it
  for (std::uint32_t j = 0; j < used_count_; ++j) {
    const auto k = static_cast<int>(used_[j]);
    const auto u = static_cast<std::size_t>(k);
    const colour_run* run = runs_.get() + first_run_[u];
    const colour_run* const end = run + run_count_[u];
    const std::uint32_t piece_gap = piece_gaps_[register_bytes(k)];
    const auto colour = static_cast<std::uint32_t>(k);
    per_colour +=
        (first_pass ? 0 : 1) + register_bytes(k) + sixel_runs::cost(origin + run->column, raw);
    first_pass = false;
    const colour_run* piece_runs = run;
    std::uint32_t run_end = run->column + run->width;
    content += sixel_runs::cost(run->width, raw);
    for (++run; run != end; ++run) {
      const std::uint32_t gap = run->column - run_end;
      const std::uint32_t gap_bytes = sixel_runs::cost(gap, raw);
      content += sixel_runs::cost(run->width, raw);
      if (gap >= piece_gap) {
        per_colour += gap_bytes;
        pieces_[n++] = {piece_runs->column, run_end,
                        piece_runs,         static_cast<std::uint32_t>(run - piece_runs),
                        no_piece,           colour};
        piece_runs = run;
      } else {
        content += gap_bytes;
      }
      run_end = run->column + run->width;
    }
    pieces_[n++] = {piece_runs->column, run_end,
                    piece_runs,         static_cast<std::uint32_t>(end - piece_runs),
                    no_piece,           colour};
  }
  piece_count_ = n;
  content_ = content;
  per_colour_ = per_colour;
}

void band_plan::order_pieces(std::size_t width) {
  // By counting: the pieces of one column stay in the order made, colours
  // ascending.
  std::fill(starting_at_.begin(), starting_at_.begin() + static_cast<std::ptrdiff_t>(width) + 1,
            0u);
  for (std::uint32_t i = 0; i < piece_count_; ++i) ++starting_at_[pieces_[i].start];
  std::uint32_t place = 0;
  for (std::size_t c = 0; c <= width; ++c) {
    const std::uint32_t n = starting_at_[c];
    starting_at_[c] = place;
    place += n;
  }
  for (std::uint32_t i = 0; i < piece_count_; ++i) by_start_[starting_at_[pieces_[i].start]++] = i;
}

void band_plan::chain(std::uint32_t origin, bool after_pass) {
  // For each colour, the pass that drew its latest piece.
  std::array<std::uint32_t, color_limit> holder;
  for (std::uint32_t j = 0; j < used_count_; ++j) holder[used_[j]] = no_piece;
  chained_passes_.clear();
  chained_heads_.clear();
  free_.clear();
  std::size_t bytes = 0;
  std::size_t released = 0;  // the passes ending in columns below this are free
  for (std::uint32_t place = 0; place < piece_count_; ++place) {
    const std::uint32_t i = by_start_[place];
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
      bytes += sixel_runs::cost(p.start - chained_passes_[q].end, raw_);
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
        bytes +=
            register_bytes(p.colour) + sixel_runs::cost(p.start - chained_passes_[q].end, raw_);
      } else {
        q = static_cast<std::uint32_t>(chained_passes_.size());
        bytes += (after_pass || q > 0 ? 1 : 0) + register_bytes(p.colour) +
                 sixel_runs::cost(origin + p.start, raw_);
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
  chained_ = bytes;
}

void band_plan::choose(band_layout layout) {
  if (layout == band_layout::chained) {
    heads_ = chained_heads_;
    return;
  }
  // The pieces were made colour by colour.
  heads_.clear();
  for (std::uint32_t i = 0; i < piece_count_; ++i) {
    if (i == 0 || pieces_[i - 1].colour != pieces_[i].colour) heads_.push_back(i);
    const bool same = i + 1 < piece_count_ && pieces_[i + 1].colour == pieces_[i].colour;
    pieces_[i].next = same ? i + 1 : no_piece;
  }
}
