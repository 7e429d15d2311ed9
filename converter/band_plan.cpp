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
constexpr colour_run stop = {std::uint32_t{1} << 31, 0, 0xFF};

}  // namespace

band_plan::band_plan(std::size_t max_width, bool raw)
    : raw_(raw),
      runs_(max_width * band_height + color_limit),
      pieces_(max_width * band_height + 1),
      ending_at_(max_width + 1, -1) {
  for (std::uint32_t bytes = 0; bytes < piece_gaps_.size(); ++bytes) {
    piece_gaps_[bytes] = shortest_dear_gap(bytes, raw);
  }
}

void band_plan::make(const band_columns& columns, std::uint32_t origin, bool after_pass) {
  if (raw_) {
    cut_pieces<true>(columns, origin, after_pass);
  } else {
    cut_pieces<false>(columns, origin, after_pass);
  }
  chain(origin, after_pass);
}

template <bool raw>
void band_plan::cut_pieces(const band_columns& columns, std::uint32_t origin, bool after_pass) {
  used_ = columns.used();
  // Each colour's group of runs, with room for a run per span it is in.
  std::array<colour_run*, color_limit> next;
  // The piece that each colour's runs go to: at first one that nobody
  // reads, the last of pieces_.
  std::array<std::uint32_t, color_limit> open;
  std::array<std::uint32_t, color_limit> piece_gap;
  const auto nobody = static_cast<std::uint32_t>(pieces_.size() - 1);
  std::size_t start = 0;
  std::size_t passes = 0;
  std::size_t content = 0;
  std::size_t per_colour = 0;
  for_each_colour(used_, [&](int k) {
    const auto u = static_cast<std::size_t>(k);
    runs_[start] = stop;
    next[u] = runs_.data() + start + 1;
    start += columns.spans_with(k) + 1;
    open[u] = nobody;
    piece_gap[u] = piece_gaps_[register_bytes(k)];
    per_colour += register_bytes(k);
    ++passes;
  });
  per_colour += passes - (after_pass ? 0 : 1);  // the "$" before each pass

  // Each colour in each span: a run of its own, or the colour's run in the
  // columns before widened when it has the same rows.  No branch on
  // whether it joins or ends a piece: each new run ends the open piece for
  // now and writes a piece of its own, kept only where it starts one.
  std::uint32_t n = 0;
  const colour_rows* listed = columns.colours();
  for (const column_span& span : columns.spans()) {
    const std::uint32_t c = span.column;
    const std::uint32_t width = span.width;
    for (std::uint32_t j = span.first; j < span.first + span.count; ++j) {
      const std::uint8_t k = listed[j].colour;
      const std::uint8_t mask = listed[j].mask;
      colour_run* run = next[k];
      colour_run* before = run - 1;
      const std::uint32_t before_end = before->column + before->width;
      const bool join = (before_end == c) & (before->mask == mask);
      const std::uint32_t gap = c - before_end;
      const bool split = !join & (gap >= piece_gap[k]);
      content += join ? 0 : sixel_runs::cost(before->width, raw);
      *run = {c, width, mask};
      before->width += join ? width : 0;
      next[k] = run + !join;
      if (before->mask == stop.mask) [[unlikely]] {
        per_colour += sixel_runs::cost(origin + c, raw);
      } else {
        const std::uint32_t gap_bytes = sixel_runs::cost(gap, raw);
        per_colour += split ? gap_bytes : 0;
        content += split ? 0 : gap_bytes;
      }
      band_piece& piece = pieces_[open[k]];
      piece.end = before_end;
      piece.run_count = static_cast<std::uint32_t>(run - piece.runs);
      pieces_[n] = {c, 0, run, 0, no_piece, k};
      open[k] = split ? n : open[k];
      n += split;
    }
  }
  for_each_colour(used_, [&](int k) {
    const auto u = static_cast<std::size_t>(k);
    const colour_run* last = next[u] - 1;
    content += sixel_runs::cost(last->width, raw);
    band_piece& piece = pieces_[open[u]];
    piece.end = last->column + last->width;
    piece.run_count = static_cast<std::uint32_t>(next[u] - piece.runs);
  });
  piece_count_ = n;
  content_ = content;
  per_colour_ = per_colour;
}

void band_plan::chain(std::uint32_t origin, bool after_pass) {
  // For each colour, the pass that drew its latest piece.
  std::array<std::uint32_t, color_limit> holder;
  for_each_colour(used_, [&](int k) { holder[static_cast<std::size_t>(k)] = no_piece; });
  chained_passes_.clear();
  chained_heads_.clear();
  free_.clear();
  std::size_t bytes = 0;
  std::size_t released = 0;  // the passes ending in columns below this are free
  for (std::uint32_t i = 0; i < piece_count_; ++i) {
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
  std::array<std::uint32_t, color_limit> first;
  std::array<std::uint32_t, color_limit> last;
  for_each_colour(used_, [&](int k) { last[static_cast<std::size_t>(k)] = no_piece; });
  for (std::uint32_t i = 0; i < piece_count_; ++i) {
    const std::uint8_t k = pieces_[i].colour;
    if (last[k] == no_piece) {
      first[k] = i;
    } else {
      pieces_[last[k]].next = i;
    }
    last[k] = i;
  }
  heads_.clear();
  for_each_colour(used_, [&](int k) {
    const auto u = static_cast<std::size_t>(k);
    pieces_[last[u]].next = no_piece;
    heads_.push_back(first[u]);
  });
}
