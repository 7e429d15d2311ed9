// The raster in bands (-compact), in the layout described in
// sixel_writer.hpp: each window of a band gathered by colour
// (band_columns), planned as passes (band_plan) or, where that is shorter,
// written a row at a time.
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "band_columns.hpp"
#include "band_plan.hpp"
#include "literal.hpp"
#include "parallel_blocks.hpp"
#include "sixel_runs.hpp"
#include "sixel_tokens.hpp"
#include "sixel_writer.hpp"

namespace {

using namespace sixel_tokens;

// The empty sixel: no pixel of the six drawn.
constexpr char empty_sixel = '?';

// The widest window of a band planned at once: the plan's memory is
// proportional to it.
constexpr std::size_t window_columns = 16384;

class band_encoder {
 public:
  band_encoder(std::size_t cols, int raw_output, const std::uint8_t* register_of)
      : cols_(cols),
        raw_(raw_output == 1),
        register_of_(register_of),
        columns_(cols < window_columns ? cols : window_columns, register_of),
        plan_(cols < window_columns ? cols : window_columns, raw_) {}

  // Writes the band of `height` rows (1 to 6): rows(i, origin, width) gives
  // the registers of row i from column `origin` on, `width` of them, valid
  // until the next call for the same row.
  template <class Rows>
  char* encode(output_buffer& out, char* p, int height, Rows rows) {
    bool after_pass = false;
    for (std::size_t origin = 0; origin < cols_; origin += window_columns) {
      const std::size_t width = cols_ - origin < window_columns ? cols_ - origin : window_columns;
      const std::uint8_t* window[band_height];
      for (int i = 0; i < height; ++i) window[i] = rows(i, origin, width);
      p = encode_window(out, p, window, height, width, static_cast<std::uint32_t>(origin),
                        after_pass);
      after_pass = true;
    }
    p = out.room(p);
    return height == band_height ? literal::write(p, "-\n") : literal::write(p, "$\n");
  }

 private:
  char* encode_window(output_buffer& out, char* p, const std::uint8_t* const* rows, int height,
                      std::size_t width, std::uint32_t origin, bool after_pass) {
    columns_.gather(rows, height, width);
    plan_.make(columns_, origin, after_pass);
    const std::size_t per_colour = plan_.bytes(band_layout::per_colour);
    const std::size_t chained = plan_.bytes(band_layout::chained);
    const band_layout layout =
        chained < per_colour ? band_layout::chained : band_layout::per_colour;
    const std::size_t best = chained < per_colour ? chained : per_colour;
    // A pass per row where it is shorter, counted only where it may be.
    const std::size_t separators =
        static_cast<std::size_t>(height) - 1 + (after_pass ? 1 : 0) +
        static_cast<std::size_t>(height) * sixel_runs::cost(origin, raw_);
    if (columns_.runs_at_least() + separators < best &&
        rows_bytes(rows, height, width) + separators < best) {
      return write_rows(out, p, rows, height, width, origin, after_pass);
    }
    plan_.choose(layout);
    return write_passes(out, p, origin, after_pass);
  }

  char* write_passes(output_buffer& out, char* p, std::uint32_t origin, bool after_pass) const {
    return raw_ ? write_passes<true>(out, p, origin, after_pass)
                : write_passes<false>(out, p, origin, after_pass);
  }

  template <bool raw>
  char* write_passes(output_buffer& out, char* p, std::uint32_t origin, bool after_pass) const {
    bool first = !after_pass;
    for (const std::uint32_t head : plan_.passes()) {
      p = out.room(p);
      *p = '$';
      p += first ? 0 : 1;
      first = false;
      std::uint32_t column = 0;  // the next column, from the band's left edge
      std::uint32_t colour = color_limit;
      for (std::uint32_t i = head; i != band_plan::no_piece;) {
        const band_piece& piece = plan_.piece(i);
        i = piece.next;
        if (piece.colour != colour) {
          colour = piece.colour;
          p = write_register(out.room(p), static_cast<int>(colour));
        }
        const colour_run* run = piece.runs;
        const colour_run* const end = run + piece.run_count;
        for (; run != end; ++run) {
          const std::uint32_t at = origin + run->column;
          const std::uint32_t width = run->width;
          const char ch = static_cast<char>(empty_sixel + run->mask);
          const std::uint32_t gap = at - column;
          column = at + width;
          if (!raw && (gap | width) < sixel_runs::short_run_limit) {
            // A gap and a run take at most 2 x 8 bytes.
            p = out.room(p);
            p = sixel_runs::write_short(p, empty_sixel, gap);
            p = sixel_runs::write_short(p, ch, width);
          } else {
            p = sixel_runs::write(out, p, empty_sixel, gap, raw);
            p = sixel_runs::write(out, p, ch, width, raw);
          }
        }
      }
    }
    return p;
  }

  // Calls f(k, n) for each run of n pixels of colour k in `row`.
  template <class F>
  void for_each_run(const std::uint8_t* row, std::size_t width, F f) const {
    std::uint8_t k = register_of_[row[0]];
    std::uint32_t n = 1;
    for (std::size_t c = 1; c < width; ++c) {
      const std::uint8_t next = register_of_[row[c]];
      if (next == k) {
        ++n;
        continue;
      }
      f(k, n);
      k = next;
      n = 1;
    }
    f(k, n);
  }

  // The bytes of "#k" and the run for each run of one colour in the
  // window's rows.
  std::size_t rows_bytes(const std::uint8_t* const* rows, int height, std::size_t width) const {
    std::size_t bytes = 0;
    for (int i = 0; i < height; ++i) {
      for_each_run(rows[i], width, [&](std::uint8_t k, std::uint32_t n) {
        bytes += register_tokens[k].length + sixel_runs::cost(n, raw_);
      });
    }
    return bytes;
  }

  // The window a row at a time: a pass per row, a "#k" and run for each run
  // of one colour, the first carried to the window's first column.
  char* write_rows(output_buffer& out, char* p, const std::uint8_t* const* rows, int height,
                   std::size_t width, std::uint32_t origin, bool after_pass) const {
    for (int i = 0; i < height; ++i) {
      p = out.room(p);
      if (i > 0 || after_pass) *p++ = '$';
      bool first = true;
      for_each_run(rows[i], width, [&](std::uint8_t k, std::uint32_t n) {
        p = write_register(out.room(p), k);
        if (first) p = sixel_runs::write(out, p, empty_sixel, origin, raw_);
        first = false;
        p = sixel_runs::write(out, p, sixel_bit_chars[i], n, raw_);
      });
    }
    return p;
  }

  std::size_t cols_;
  bool raw_;
  const std::uint8_t* register_of_;
  band_columns columns_;
  band_plan plan_;
};

// Each register as itself.
constexpr auto same_registers = [] {
  std::array<std::uint8_t, color_limit> table{};
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = static_cast<std::uint8_t>(k);
  return table;
}();

// Bands [first, last) of the registers, in order.
void write_band_range(output_buffer& out, const register_plane& registers,
                      const std::uint8_t* register_of, int rows, std::size_t width, int raw_output,
                      int first, int last) {
  band_encoder encoder(width, raw_output, register_of);
  char* p = out.cursor();
  for (int band = first; band < last; ++band) {
    const int top = band * band_height;
    const int height = rows - top < band_height ? rows - top : band_height;
    const std::uint8_t* rows_of_band = registers.data() + static_cast<std::size_t>(top) * width;
    p = encoder.encode(out, p, height, [&](int i, std::size_t origin, std::size_t) {
      return rows_of_band + static_cast<std::size_t>(i) * width + origin;
    });
  }
  out.commit(p);
}

// A band's bytes depend on its registers alone, so runs of bands can be
// written side by side, one run to a block of the shared helper threads
// (parallel_blocks.hpp), and joined in order: the same stream as one
// writer gives, for any number of threads.
constexpr std::size_t parallel_from_pixels = std::size_t{1} << 17;
constexpr int least_bands_per_run = 8;

void write_bands(output_buffer& out, const register_plane& registers,
                 const std::uint8_t* register_of, int rows, int cols, int raw_output) {
  registers.check_size(rows, cols);
  const auto width = static_cast<std::size_t>(cols);
  const int bands = (rows + band_height - 1) / band_height;
  const int runs = width * static_cast<std::size_t>(rows) < parallel_from_pixels
                       ? 1
                       : std::clamp(bands / least_bands_per_run, 1, static_cast<int>(threads()));
  if (runs == 1) {
    write_band_range(out, registers, register_of, rows, width, raw_output, 0, bands);
    return;
  }
  std::vector<std::string> written(static_cast<std::size_t>(runs));
  for_each_block(static_cast<std::size_t>(runs), [&](std::size_t run) {
    output_buffer part(written[run]);
    const auto r = static_cast<int>(run);
    write_band_range(part, registers, register_of, rows, width, raw_output, bands * r / runs,
                     bands * (r + 1) / runs);
    part.flush();
  });
  for (const std::string& part : written) out.append(part);
}

void write_bands(output_buffer& out, const colorhash_map& map, const pixel_image& pixel_rows,
                 const std::uint8_t* register_of, int rows, int cols, int raw_output) {
  pixel_rows.check_size(rows, cols);
  const auto width = static_cast<std::size_t>(cols);
  band_encoder encoder(width, raw_output, register_of);
  // A window of the band's registers, looked up a row at a time.
  const std::size_t window = width < window_columns ? width : window_columns;
  std::vector<std::uint8_t> looked_up(window * band_height);
  char* p = out.cursor();
  for (int top = 0; top < rows; top += band_height) {
    const int height = rows - top < band_height ? rows - top : band_height;
    p = encoder.encode(out, p, height, [&](int i, std::size_t origin, std::size_t n) {
      std::uint8_t* row = looked_up.data() + static_cast<std::size_t>(i) * window;
      const pixel_triple* px = pixel_rows[static_cast<std::size_t>(top + i)] + origin;
      int k = 0;
      for (std::size_t c = 0; c < n; ++c) {
        // A pixel equal to its left neighbour has its register: no look-up.
        if (c == 0 || !(px[c] == px[c - 1])) {
          k = ppm_lookupcolor(map, &px[c]);
          if (k < 0) missing_colour();
          if (k >= color_limit) throw std::logic_error("a register beyond the palette of 256");
        }
        row[c] = static_cast<std::uint8_t>(k);
      }
      return static_cast<const std::uint8_t*>(row);
    });
  }
  out.commit(p);
}

}  // namespace

void write_sixel_bands(output_buffer& out, const register_plane& registers, int rows, int cols,
                       int raw_output) {
  write_bands(out, registers, same_registers.data(), rows, cols, raw_output);
}

void write_sixel_bands(output_buffer& out, const colorhash_map& map, const pixel_image& pixel_rows,
                       int rows, int cols, int raw_output) {
  write_bands(out, map, pixel_rows, same_registers.data(), rows, cols, raw_output);
}

void write_sixel_bands(output_buffer& out, const register_plane& registers,
                       const percent_palette& palette, int rows, int cols, int raw_output) {
  write_bands(out, registers, palette.register_of.data(), rows, cols, raw_output);
}

void write_sixel_bands(output_buffer& out, const colorhash_map& map, const pixel_image& pixel_rows,
                       const percent_palette& palette, int rows, int cols, int raw_output) {
  write_bands(out, map, pixel_rows, palette.register_of.data(), rows, cols, raw_output);
}
