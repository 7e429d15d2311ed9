#include "pixshow/contact_sheet.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "parallel_blocks.hpp"
#include "pixmap.hpp"
#include "pixshow/cell_label.hpp"
#include "pixshow/load_picture.hpp"
#include "pixshow/picture_error.hpp"

namespace {

// Threads that read and reduce at once: more than the processors gain
// nothing, and each holds a picture in memory.
constexpr unsigned most_workers = 8;

// A cell's picture, made by a worker, drawn and freed by the caller.
struct made_cell {
  bool ready = false;
  std::string stream;   // DCS to ST; empty when it failed
  std::string failure;  // why it cannot be shown, when it cannot
  std::vector<std::string> warnings;
};

// The cells' pictures, made on a pool of threads in the order given.  A
// worker takes the next cell only while it is at most `ahead` cells past
// the one the caller waits for, so that a long list holds few streams.
class cell_makers {
 public:
  cell_makers(const std::vector<listed_file>& files, const sheet_settings& settings)
      : files_(files), settings_(settings), cells_(files.size()) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const auto workers =
        static_cast<unsigned>(std::min<std::size_t>({processors, most_workers, files.size()}));
    ahead_ = 2 * std::size_t{workers} + static_cast<std::size_t>(settings.layout.columns);
    for (unsigned w = 0; w < workers; ++w) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the ones that started do the work
      }
    }
    if (threads_.empty()) threads_.emplace_back([this] { work(); });
  }
  cell_makers(const cell_makers&) = delete;
  cell_makers& operator=(const cell_makers&) = delete;

  ~cell_makers() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Waits for cell `k` and hands it over; the next cells may then be begun.
  made_cell take(std::size_t k) {
    std::unique_lock lock(mutex_);
    waited_ = k;
    more_.notify_all();
    made_.wait(lock, [&] { return cells_[k].ready; });
    made_cell cell = std::move(cells_[k]);
    cells_[k] = made_cell();
    return cell;
  }

 private:
  void work() {
    // Each worker reduces a picture of its own.
    keep_blocks_on_this_thread();
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock,
                   [&] { return stopping_ || next_ >= cells_.size() || next_ < waited_ + ahead_; });
        if (stopping_ || next_ >= cells_.size()) return;
        k = next_++;
      }
      made_cell cell = make(files_[k]);
      {
        const std::lock_guard lock(mutex_);
        cell.ready = true;
        cells_[k] = std::move(cell);
      }
      made_.notify_all();
    }
  }

  made_cell make(const listed_file& file) const {
    made_cell cell;
    if (!file.failure.empty()) {
      cell.failure = file.failure;
      return cell;
    }
    try {
      load_settings load = settings_.load;
      load.box = settings_.layout.picture_box;
      loaded_picture picture = load_picture_file(file.path, load);
      cell.warnings = std::move(picture.warnings);
      const reduced_picture reduced =
          reduce_for_terminal(std::move(picture.pixels), settings_.stream);
      output_buffer out(cell.stream);
      write_picture_stream(out, reduced, settings_.stream);
      out.flush();
    } catch (const picture_error& failure) {
      cell.failure = failure.what();
    } catch (const std::bad_alloc&) {
      cell.failure = "not enough memory to show it";
    } catch (const std::exception& failure) {
      cell.failure = failure.what();
    }
    if (!cell.failure.empty()) cell.stream.clear();
    return cell;
  }

  const std::vector<listed_file>& files_;
  const sheet_settings& settings_;
  std::vector<made_cell> cells_;
  std::size_t next_ = 0;    // the next cell to begin
  std::size_t waited_ = 0;  // the cell the caller waits for
  std::size_t ahead_ = 1;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable more_, made_;
  std::vector<std::thread> threads_;
};

std::string string_terminator(control_form form) {
  return form == control_form::seven_bit ? std::string("\x1B\\") : std::string("\x9C");
}

std::string display_name(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

}  // namespace

int show_contact_sheet(terminal_owner& terminal, output_buffer& out,
                       const std::vector<listed_file>& files, const sheet_settings& settings) {
  const sheet_layout& layout = settings.layout;
  std::vector<std::string> complaints;
  cell_makers makers(files, settings);
  const auto columns = static_cast<std::size_t>(layout.columns);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const made_cell cell = makers.take(k);
    const int column = static_cast<int>(k % columns);
    const bool row_begins = column == 0;
    const bool row_ends = column + 1 == layout.columns || k + 1 == files.size();
    const std::string name = shown_name(files[k].path);
    const std::string label = layout.labels ? to_cell(layout, column, layout.picture_rows) +
                                                  cell_text(name, layout.text_columns)
                                            : std::string();
    const std::string ending = row_ends ? below_row(layout) : std::string();
    std::string before = row_begins ? start_of_row(layout) : std::string();
    if (cell.failure.empty()) {
      placed_picture placed;
      placed.before = before + to_cell(layout, column, 0);
      placed.after = label + ending;
      placed.finish = string_terminator(settings.stream.controls) + below_row(layout);
      terminal.draw(out, placed, [&](output_buffer& to) { to.append(cell.stream); });
    } else {
      // The name on the cell's first row, the reason on the next; with a
      // single row, both on it.
      before += to_cell(layout, column, 0);
      if (layout.cell_rows >= 2) {
        before += cell_text(name, layout.text_columns) + to_cell(layout, column, 1) +
                  cell_text(cell.failure, layout.text_columns);
      } else {
        before += cell_text(name + ": " + cell.failure, layout.text_columns);
      }
      out.append(before + ending);
      complaints.push_back(display_name(files[k].path) + ": " + cell.failure);
    }
    for (const std::string& warning : cell.warnings) {
      complaints.push_back(display_name(files[k].path) +
                           ": damaged picture, shown as far as it could be read: " + warning);
    }
  }
  out.flush();
  // After the sheet, not in it: standard error is often the same terminal.
  for (const std::string& complaint : complaints) pm_message("%s", complaint.c_str());
  return complaints.empty() ? 0 : 1;
}
