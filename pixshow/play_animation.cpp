#include "pixshow/play_animation.hpp"

#include <thread>

#include "pixshow/animation/animation_frames.hpp"
#include "pixshow/animation/frame_clock.hpp"
#include "pixshow/animation/frame_player.hpp"
#include "pixshow/screen_placement.hpp"
#include "pixshow/terminal_answers.hpp"

void play_animation(terminal_owner& terminal, output_buffer& out, frame_source& source,
                    const stream_settings& settings, const screen_limits& limits, int loops,
                    bool centre) {
  // Updates that set only the changed pixels where the terminal draws them
  // over the frame below; elsewhere, tmux among them, every frame whole.
  const std::optional<std::string>& version = terminal.report().parsed.version;
  const bool updates = !terminal.inside_tmux() && version && draws_updates_over(*version);
  animation_frames frames(source, settings, !updates);
  frame_clock clock(loops);
  frame_player player(frames, clock);
  // The first frame makes room below the cursor and saves the corner
  // (DECSC); each later one goes back to it (DECRC) and draws over.
  const placed_picture first =
      place_on_screen(pixel_size{frames.cols(), frames.rows()}, limits, settings.controls, centre);
  const std::string save_cursor =
      "\x1B"
      "7";
  const bool in_place = first.before.ends_with(save_cursor);
  placed_picture later = first;
  later.before =
      "\x1B"
      "8";
  bool drawn = false;
  while (std::optional<frame_to_send> frame = player.next()) {
    std::this_thread::sleep_until(frame->due);
    terminal.draw(out, drawn ? later : first, [&](output_buffer& to) { to.append(frame->bytes); });
    drawn = true;
    if (!in_place) break;
  }
}
