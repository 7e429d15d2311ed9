// An animation's frames as sixel strings: each string drawn over the
// screen by libsixel must leave exactly the frame's colours, still pixels
// keep their registers, small changes cost little, and the clock keeps the
// frames' times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "images.hpp"
#include "output_buffer.hpp"
#include "pixshow/animation/animation_frames.hpp"
#include "pixshow/animation/frame_clock.hpp"
#include "pixshow/animation/frame_player.hpp"
#include "pixshow/picture_error.hpp"
#include "sixel_decoding.hpp"
#include "sixel_update.hpp"

namespace {

pixel_image to_pixels(const test_image& image) {
  const std::size_t count = image.pixels.size();
  pixel_storage storage(count);
  pixel_triple* to = storage.reserve(count);
  std::copy(image.pixels.begin(), image.pixels.end(), to);
  return pixel_image(std::move(storage), image.cols, image.rows);
}

// Frames held in memory, given one at a time as a decoder would.
class frames_in_memory : public frame_source {
 public:
  frames_in_memory(std::vector<test_image> frames, std::vector<int> delays)
      : frames_(std::move(frames)), delays_(std::move(delays)) {}
  bool next(shown_frame& frame) override {
    if (at_ == frames_.size()) return false;
    frame.pixels = to_pixels(frames_[at_]);
    frame.delay_ms = delays_[at_ % delays_.size()];
    ++at_;
    return true;
  }
  void rewind() override {
    at_ = 0;
    ++rewinds;
  }
  int rewinds = 0;

 private:
  std::vector<test_image> frames_;
  std::vector<int> delays_;
  std::size_t at_ = 0;
};

// A square of `side` pixels in a colour of its own at (x, y) over `background`.
test_image with_square(test_image image, int x, int y, int side) {
  for (int r = y; r < std::min(y + side, image.rows); ++r) {
    for (int c = x; c < std::min(x + side, image.cols); ++c) {
      image.pixels[static_cast<std::size_t>(r) * image.cols + c] = {250, 30, 20};
    }
  }
  return image;
}

// The 8-bit colours that libsixel gives the registers `percent` defines,
// from a string that defines them all and draws a pixel of each (libsixel
// gives the colours of the registers up to the last one drawn).
std::vector<unsigned char> register_rgb(const std::vector<pixel_triple>& percent) {
  std::string stream = "\x1BP0;1;8q\"1;1;" + std::to_string(percent.size()) + ";1\n";
  for (std::size_t k = 0; k < percent.size(); ++k) {
    stream += "#" + std::to_string(k) + ";2;" + std::to_string(percent[k].r) + ";" +
              std::to_string(percent[k].g) + ";" + std::to_string(percent[k].b);
  }
  for (std::size_t k = 0; k < percent.size(); ++k) stream += "#" + std::to_string(k) + "@";
  stream += "\x1B\\";
  const decoded_sixel d = decode_sixel(stream);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.palette.size(), 3 * percent.size());
  return d.palette;
}

// The first pixel where two screens differ, or -1.
long first_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i / 3);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()) / 3);
}

// The screen showing each pixel's register in its colour.
std::vector<unsigned char> colours_of(const register_plane& registers, std::size_t pixels,
                                      const std::vector<unsigned char>& rgb) {
  std::vector<unsigned char> screen;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t k = registers.data()[i];
    screen.insert(screen.end(), rgb.begin() + 3 * k, rgb.begin() + 3 * k + 3);
  }
  return screen;
}

struct animation_case {
  const char* name;
  std::vector<test_image> frames;
  control_form controls;
  // What each later frame's string must be: the whole frame, or an update.
  std::vector<bool> whole;
};

void PrintTo(const animation_case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<animation_case> animation_cases() {
  const test_image photo = make_photo_like(96, 50);
  test_image changed = make_photo_like(96, 50);
  for (pixel_triple& p : changed.pixels) p = {255 - p.r, p.g / 2, 255 - p.b};
  std::vector<animation_case> cases;
  for (const control_form form : {control_form::seven_bit, control_form::eight_bit}) {
    const bool seven = form == control_form::seven_bit;
    cases.push_back({seven ? "moving square, 7-bit" : "moving square, 8-bit",
                     {with_square(photo, 3, 2, 9), with_square(photo, 8, 5, 9),
                      with_square(photo, 14, 9, 9), with_square(photo, 40, 37, 9)},
                     form,
                     {true, false, false, false}});
  }
  cases.push_back({"a frame like the one before",
                   {with_square(photo, 3, 2, 9), with_square(photo, 3, 2, 9)},
                   control_form::seven_bit,
                   {true, false}});
  cases.push_back({"a frame that changes everything",
                   {photo, changed, photo},
                   control_form::eight_bit,
                   {true, true, true}});
  return cases;
}

class animation_strings : public testing::TestWithParam<animation_case> {};

TEST_P(animation_strings, each_string_over_the_screen_leaves_the_frame) {
  const animation_case& c = GetParam();
  frames_in_memory source(c.frames, {50});
  stream_settings settings;
  settings.colours = 64;
  settings.controls = c.controls;
  animation_frames frames(source, settings);
  const int cols = c.frames[0].cols, rows = c.frames[0].rows;
  const std::size_t pixels = static_cast<std::size_t>(cols) * rows;
  ASSERT_LT(frames.palette().percent.size(), 255u) << "register 255 marks unset pixels";
  const std::vector<unsigned char> rgb = register_rgb(frames.palette().percent);
  sixel_screen screen{cols, rows, std::vector<unsigned char>(3 * pixels, 7)};
  std::vector<std::uint8_t> before;
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(frames.advance());
    const std::string bytes = frames.draw();
    // Only the controls of the form asked for.
    const bool seven = c.controls == control_form::seven_bit;
    EXPECT_EQ(bytes.substr(0, seven ? 2 : 1), seven ? "\x1BP" : "\x90");
    EXPECT_EQ(bytes.find(seven ? '\x9C' : '\x1B'), std::string::npos);
    EXPECT_EQ(frames.last_drawn().whole, c.whole[i]);
    ASSERT_TRUE(draw_sixel_over(screen, bytes));
    const register_plane& shown = frames.shown_registers();
    EXPECT_EQ(first_difference(screen.rgb, colours_of(shown, pixels, rgb)), -1);
    // A pixel whose colour stayed keeps its register.
    if (i > 0) {
      std::size_t still = 0, kept = 0;
      for (std::size_t p = 0; p < pixels; ++p) {
        if (!(c.frames[i].pixels[p] == c.frames[i - 1].pixels[p])) continue;
        ++still;
        kept += shown.data()[p] == before[p] ? 1 : 0;
      }
      EXPECT_EQ(kept, still);
    }
    before.assign(shown.data(), shown.data() + pixels);
  }
  EXPECT_FALSE(frames.advance());
}

INSTANTIATE_TEST_SUITE_P(frames, animation_strings, testing::ValuesIn(animation_cases()),
                         [](const testing::TestParamInfo<animation_case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(animation_strings, a_frame_like_the_one_before_sets_no_pixel) {
  const test_image frame = with_square(make_photo_like(96, 50), 3, 2, 9);
  frames_in_memory source({frame, frame}, {50});
  animation_frames frames(source, stream_settings{});
  ASSERT_TRUE(frames.advance());
  frames.draw();
  ASSERT_TRUE(frames.advance());
  const std::string update = frames.draw();
  EXPECT_EQ(frames.last_drawn().changed, 0u);
  EXPECT_EQ(update, "\x1BP0;1;8q\"1;1;96;50\n\n\x1B\\");
}

TEST(animation_strings, a_small_moving_part_costs_little) {
  const test_image photo = make_photo_like(320, 180);
  std::vector<test_image> moving;
  for (int i = 0; i < 6; ++i) moving.push_back(with_square(photo, 20 + 7 * i, 30 + 3 * i, 16));
  frames_in_memory source(moving, {40});
  animation_frames frames(source, stream_settings{});
  ASSERT_TRUE(frames.advance());
  const std::size_t first = frames.draw().size();
  while (frames.advance()) {
    const std::size_t later = frames.draw().size();
    EXPECT_LE(static_cast<double>(later), 0.3 * static_cast<double>(first));
    EXPECT_FALSE(frames.last_drawn().whole);
  }
}

// The update writer on its own: changed pixels in every row of a band, in
// the last band of fewer than six rows, and registers of one to three
// digits, over a screen that is not the string's register 0.
TEST(sixel_update, sets_the_changed_pixels_and_no_other) {
  const int cols = 23, rows = 14;
  const std::size_t pixels = static_cast<std::size_t>(cols) * rows;
  std::vector<pixel_triple> percent;
  for (int k = 0; k < 120; ++k) {
    percent.push_back({static_cast<std::uint32_t>(k % 101), static_cast<std::uint32_t>(k * 7 % 101),
                       static_cast<std::uint32_t>(k * 13 % 101)});
  }
  register_plane shown(pixels), now(pixels);
  for (std::size_t i = 0; i < pixels; ++i) shown.data()[i] = static_cast<std::uint8_t>(i % 5);
  std::copy(shown.data(), shown.data() + pixels, now.data());
  const std::vector<std::pair<int, int>> changes = {
      {0, 0}, {1, 0}, {2, 0},  {3, 0},   {4, 0},   {5, 0},   {6, 1},  {7, 2},
      {8, 3}, {9, 4}, {10, 5}, {11, 22}, {12, 22}, {13, 22}, {13, 0}, {6, 10}};
  for (std::size_t j = 0; j < changes.size(); ++j) {
    const auto [r, c] = changes[j];
    now.data()[static_cast<std::size_t>(r) * cols + c] =
        static_cast<std::uint8_t>(j % 3 == 0   ? 7
                                  : j % 3 == 1 ? 42
                                               : 119);
  }
  std::string bytes;
  output_buffer out(bytes);
  const std::size_t set = write_sixel_update(out, now, shown, {percent.data(), 120}, rows, cols,
                                             control_form::seven_bit);
  out.flush();
  EXPECT_EQ(set, changes.size());
  const std::vector<unsigned char> rgb = register_rgb(percent);
  sixel_screen screen{cols, rows, colours_of(shown, pixels, rgb)};
  ASSERT_TRUE(draw_sixel_over(screen, bytes));
  EXPECT_EQ(screen.rgb, colours_of(now, pixels, rgb));
  // Only the three registers drawn with are defined.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), ';'), 5 + 3 * 4);
}

TEST(animation_strings, frames_of_another_size_or_none_are_refused) {
  frames_in_memory none({}, {50});
  EXPECT_THROW(animation_frames(none, stream_settings{}), picture_error);
  frames_in_memory sizes({make_photo_like(20, 10), make_photo_like(20, 11)}, {50});
  EXPECT_THROW(animation_frames(sizes, stream_settings{}), picture_error);
}

// ---- The clock ------------------------------------------------------------

using namespace std::chrono_literals;

// A clock that moves only when the test says: the player's waits and the
// drawing's cost.
struct fake_clock {
  frame_clock::time_point now{};
  frame_clock::now_function function() {
    return [this] { return now; };
  }
};

struct played {
  std::vector<int> due_ms;  // after the start
  std::vector<std::size_t> frames;
};

// Plays `source` as the terminal's player would: waits until each frame is
// due, sends it, and takes `cost(i)` to draw the i-th frame sent.
template <class Cost>
played play(frame_source& source, int loops, std::size_t most, Cost cost) {
  stream_settings settings;
  settings.colours = 16;
  animation_frames frames(source, settings);
  fake_clock clock;
  frame_clock timing(loops, clock.function());
  frame_player player(frames, timing);
  const frame_clock::time_point start = clock.now;
  played result;
  while (result.frames.size() < most) {
    const std::optional<frame_to_send> frame = player.next();
    if (!frame) break;
    clock.now = std::max(clock.now, frame->due);
    result.due_ms.push_back(static_cast<int>((frame->due - start) / 1ms));
    result.frames.push_back(frame->frame);
    clock.now += cost(result.frames.size() - 1);
  }
  return result;
}

std::vector<test_image> small_frames(int count) {
  std::vector<test_image> frames;
  for (int i = 0; i < count; ++i) frames.push_back(with_square(make_photo_like(24, 12), i, 1, 4));
  return frames;
}

TEST(frame_clock, delays_as_stored_and_short_ones_as_100_ms) {
  struct schedule_case {
    std::vector<int> delays;
    std::vector<int> due_ms;
  };
  for (const schedule_case& c : std::vector<schedule_case>{
           {{50, 70, 30}, {0, 50, 120}},
           {{10, 40, 0}, {0, 100, 140}},
           {{19, 20, 20}, {0, 100, 120}},
       }) {
    frames_in_memory source(small_frames(3), c.delays);
    const played p = play(source, 1, 100, [](std::size_t) { return 0ms; });
    EXPECT_EQ(p.due_ms, c.due_ms);
    EXPECT_EQ(p.frames, (std::vector<std::size_t>{0, 1, 2}));
  }
  EXPECT_EQ(shown_delay_ms(-5), 100);
}

TEST(frame_clock, late_frames_are_skipped_but_never_the_last) {
  // Drawing the first frame takes 130 ms of frames 50 ms long: frame 1's
  // time is over before it could be drawn, frame 2 is drawn late, at once.
  frames_in_memory source(small_frames(6), {50});
  const played p = play(source, 1, 100, [](std::size_t i) { return i == 0 ? 130ms : 0ms; });
  EXPECT_EQ(p.frames, (std::vector<std::size_t>{0, 2, 3, 4, 5}));
  EXPECT_EQ(p.due_ms, (std::vector<int>{0, 100, 150, 200, 250}));
  // Far behind at the end: the last frame is still drawn.
  frames_in_memory late(small_frames(4), {50});
  const played q = play(late, 1, 100, [](std::size_t i) { return i == 0 ? 1000ms : 0ms; });
  EXPECT_EQ(q.frames, (std::vector<std::size_t>{0, 3}));
}

TEST(frame_clock, a_skipped_frames_changes_reach_the_screen) {
  // The square moves at every frame; frame 1 is skipped, so frame 2's
  // string must also clear the square where frame 0 drew it.
  const std::vector<test_image> moving = small_frames(3);
  frames_in_memory source(moving, {50});
  stream_settings settings;
  settings.colours = 16;
  animation_frames frames(source, settings);
  fake_clock clock;
  frame_clock timing(1, clock.function());
  frame_player player(frames, timing);
  const std::vector<unsigned char> rgb = register_rgb(frames.palette().percent);
  const std::size_t pixels = moving[0].pixels.size();
  sixel_screen screen{moving[0].cols, moving[0].rows, std::vector<unsigned char>(3 * pixels)};
  std::optional<frame_to_send> frame = player.next();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(draw_sixel_over(screen, frame->bytes));
  clock.now += 120ms;
  frame = player.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame, 2u);
  EXPECT_FALSE(frames.last_drawn().whole);
  ASSERT_TRUE(draw_sixel_over(screen, frame->bytes));
  EXPECT_EQ(screen.rgb, colours_of(frames.shown_registers(), pixels, rgb));
  EXPECT_EQ(player.skipped(), 1u);
}

TEST(frame_clock, loops_once_three_times_and_for_ever) {
  struct loop_case {
    int loops;
    std::size_t sent;
    int rewinds;
  };
  for (const loop_case& c : std::vector<loop_case>{{1, 3, 0}, {3, 9, 2}, {0, 60, 19}}) {
    frames_in_memory source(small_frames(3), {40});
    const played p = play(source, c.loops, 60, [](std::size_t) { return 0ms; });
    SCOPED_TRACE(c.loops);
    ASSERT_EQ(p.frames.size(), c.sent);
    EXPECT_EQ(source.rewinds, c.rewinds);
    for (std::size_t i = 0; i < p.frames.size(); ++i) {
      EXPECT_EQ(p.frames[i], i % 3);
      EXPECT_EQ(p.due_ms[i], static_cast<int>(40 * i));
    }
  }
  // One frame alone is drawn once, whatever the loops.
  frames_in_memory one(small_frames(1), {40});
  EXPECT_EQ(play(one, 0, 10, [](std::size_t) { return 0ms; }).frames.size(), 1u);
}

}  // namespace
