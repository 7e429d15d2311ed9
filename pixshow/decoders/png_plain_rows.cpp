#include "pixshow/decoders/png_plain_rows.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "pixshow/decoders/png_unfilter.hpp"

namespace {

std::uint32_t big_endian_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The IDAT chunks in file order, each checked against its CRC before its
// data is used.  A chunk is 4 bytes of length, 4 of type, the data, and a
// CRC of type and data.
class idat_chunks {
 public:
  idat_chunks(const std::uint8_t* data, std::size_t size, std::size_t at)
      : data_(data), size_(size), at_(at) {}

  // The next chunk's data into `z`; false when the next chunk is not a
  // whole, correct IDAT chunk.
  bool next(z_stream& z) {
    if (size_ - at_ < 12) return false;
    const std::uint32_t length = big_endian_u32(data_ + at_);
    if (length > 0x7FFFFFFFu || size_ - at_ - 12 < length) return false;
    const std::uint8_t* type = data_ + at_ + 4;
    if (std::memcmp(type, "IDAT", 4) != 0) return false;
    const uLong crc = crc32(0, type, static_cast<uInt>(length) + 4);
    if (crc != big_endian_u32(type + 4 + length)) return false;
    z.next_in = const_cast<Bytef*>(type + 4);
    z.avail_in = length;
    at_ += 12 + std::size_t{length};
    return true;
  }

  // Whether the chunk that follows is not an IDAT one: the pixel data
  // has ended there.
  bool ended() const { return size_ - at_ < 8 || std::memcmp(data_ + at_ + 4, "IDAT", 4) != 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_;
};

// The deflate data inside the zlib stream, inflated raw: zlib's own
// wrapping would also sum every byte for the Adler-32 check, which libpng
// is told to pass over (png_decoder.cpp), and which costs as much as a
// sixth of the inflating.  The two bytes before are checked here, the
// four after skipped.
struct inflater {
  z_stream z{};
  bool ready = false;
  inflater() { ready = inflateInit2(&z, -15) == Z_OK; }
  ~inflater() {
    if (ready) inflateEnd(&z);
  }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;
};

// `count` bytes of the stream as they are, not inflated, into `to`.
bool take_bytes(z_stream& z, idat_chunks& chunks, std::uint8_t* to, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    while (z.avail_in == 0) {
      if (!chunks.next(z)) return false;
    }
    to[i] = *z.next_in++;
    --z.avail_in;
  }
  return true;
}

// The zlib header (RFC 1950): deflate with a window of at most 32 KiB, no
// preset dictionary, and its check bits right.
bool zlib_header(z_stream& z, idat_chunks& chunks) {
  std::uint8_t header[2];
  if (!take_bytes(z, chunks, header, 2)) return false;
  const bool deflate = (header[0] & 0x0F) == 8 && header[0] >> 4 <= 7;
  const bool dictionary = (header[1] & 0x20) != 0;
  return deflate && !dictionary && (header[0] * 256 + header[1]) % 31 == 0;
}

// Exactly `count` bytes of the stream into `to`, taking chunks as it
// needs them; false when the stream or the chunks run out first, or zlib
// finds an error.
bool inflate_exactly(z_stream& z, idat_chunks& chunks, std::uint8_t* to, std::size_t count) {
  while (count > 0) {
    if (z.avail_in == 0 && !chunks.next(z)) return false;
    const auto piece =
        static_cast<uInt>(std::min<std::size_t>(count, std::numeric_limits<uInt>::max()));
    z.next_out = to;
    z.avail_out = piece;
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = piece - z.avail_out;
    to += made;
    count -= made;
    if (status == Z_STREAM_END) return count == 0;
    if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0)) return false;
  }
  return true;
}

// After the last row: the deflate data ends with no byte more, and the
// Adler-32's four bytes end the last IDAT chunk.
bool stream_ends(z_stream& z, idat_chunks& chunks) {
  std::uint8_t spare[16];
  for (;;) {
    z.next_out = spare;
    z.avail_out = sizeof spare;
    const int status = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out != sizeof spare) return false;
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && status != Z_BUF_ERROR) return false;
    if (z.avail_in != 0) {
      if (status == Z_BUF_ERROR) return false;  // no progress: cannot happen, but never loop
    } else if (!chunks.next(z)) {
      return false;
    }
  }
  std::uint8_t check[4];
  return take_bytes(z, chunks, check, sizeof check) && z.avail_in == 0 && chunks.ended();
}

// Undoes the rows' filters on a thread of its own, a row behind the
// inflating: the two take about as long, and side by side the reading
// takes the inflating's time alone.  Each row is unfiltered after the one
// above it, so the picture is the same as in one thread.  Where no thread
// can be started, the rows are unfiltered as they come.
class row_unfilterer {
 public:
  row_unfilterer(const plain_png_layout& layout, std::uint8_t* out)
      : layout_(layout),
        out_(out),
        filters_(layout.height),
        batch_(std::max<std::size_t>(1, (std::size_t{64} << 10) / stride())) {
    if (layout.height < 2) return;
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  ~row_unfilterer() { finish(true); }
  row_unfilterer(const row_unfilterer&) = delete;
  row_unfilterer& operator=(const row_unfilterer&) = delete;

  // Row `r`, inflated with its filter type, is ready for unfiltering.
  void add(std::size_t r, std::uint8_t filter) {
    filters_[r] = filter;
    if (!thread_.joinable()) {
      if (!undo(r)) failed_.store(true, std::memory_order_relaxed);
      return;
    }
    // Handed over in batches of about 64 KiB: the unfiltering is the
    // faster, and woken for every row it would spend more time waking than
    // working.
    if ((r + 1) % batch_ == 0 || r + 1 == layout_.height) {
      ready_.store(r + 1, std::memory_order_release);
      ready_.notify_one();
    }
  }

  // Waits for the rows given so far to be done (or, with `stop`, for the
  // thread to give up on them); false when a row's filter type was not
  // one of PNG's.
  bool finish(bool stop = false) {
    if (thread_.joinable()) {
      if (stop) {
        ready_.store(stopped, std::memory_order_release);
        ready_.notify_one();
      }
      thread_.join();
    }
    return !failed_.load(std::memory_order_relaxed);
  }

 private:
  static constexpr std::size_t stopped = static_cast<std::size_t>(-1);

  std::size_t stride() const { return layout_.width * static_cast<std::size_t>(layout_.channels); }

  bool undo(std::size_t r) {
    std::uint8_t* row = out_ + r * stride();
    return unfilter_png_row(filters_[r], row, r == 0 ? nullptr : row - stride(), stride(),
                            layout_.channels);
  }

  void work() {
    for (std::size_t r = 0; r < layout_.height; ++r) {
      std::size_t ready = ready_.load(std::memory_order_acquire);
      while (ready <= r) {
        ready_.wait(ready, std::memory_order_acquire);
        ready = ready_.load(std::memory_order_acquire);
      }
      if (ready == stopped) return;
      if (!undo(r)) {
        failed_.store(true, std::memory_order_relaxed);
        return;
      }
    }
  }

  plain_png_layout layout_;
  std::uint8_t* out_;
  std::vector<std::uint8_t> filters_;
  std::size_t batch_;                  // rows handed over at once
  std::atomic<std::size_t> ready_{0};  // rows inflated, or `stopped`
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace

bool read_plain_png_rows(const std::uint8_t* data, std::size_t size, std::size_t first_idat,
                         const plain_png_layout& layout, std::uint8_t* out) {
  if (first_idat > size) return false;
  inflater stream;
  if (!stream.ready) return false;
  idat_chunks chunks(data, size, first_idat);
  const std::size_t stride = layout.width * static_cast<std::size_t>(layout.channels);
  if (!zlib_header(stream.z, chunks)) return false;
  row_unfilterer unfilterer(layout, out);
  for (std::size_t r = 0; r < layout.height; ++r) {
    std::uint8_t filter = 0;
    if (!inflate_exactly(stream.z, chunks, &filter, 1) ||
        !inflate_exactly(stream.z, chunks, out + r * stride, stride)) {
      unfilterer.finish(true);
      return false;
    }
    unfilterer.add(r, filter);
  }
  const bool ended = stream_ends(stream.z, chunks);
  return unfilterer.finish(!ended) && ended;
}
