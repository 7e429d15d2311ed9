/*
 * Replays a program's output byte by byte on an imaginary window and returns where its pictures
 * and text landed. One loop moves a cursor and the window's first row, and each pass either
 * consumes at least one byte or ends the loop. Rows are counted from the first row at the start
 * and never renumbered, so a scroll moves only the window and leaves rows already recorded valid.
 * Controls it cannot follow are kept as unknown and do not move the cursor.
 */
#include "screen_model.hpp"

#include <algorithm>
#include <cctype>

namespace {

struct cursor_state {
  int row = 0;
  int column = 0;
};

}  // namespace

screen_record read_screen(const std::string& output, int rows, int columns, int start_row) {
  screen_record record;
  cursor_state cursor{start_row, 0};
  cursor_state saved = cursor;
  int top = 0;  // the window's first row
  const auto bottom = [&] { return top + rows - 1; };
  // The run to append to: the last one if it ends exactly at the cursor, otherwise a new one.
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so C3 A9 takes one
  // column.
  const auto text_here = [&]() -> std::string& {
    if (record.texts.empty() || record.texts.back().row != cursor.row ||
        record.texts.back().column +
                static_cast<int>(std::count_if(record.texts.back().text.begin(),
                                               record.texts.back().text.end(),
                                               [](char c) { return (c & 0xC0) != 0x80; })) !=
            cursor.column) {
      record.texts.push_back({cursor.row, cursor.column, top, ""});
    }
    return record.texts.back().text;
  };
  std::size_t i = 0;
  while (i < output.size()) {
    const auto c = static_cast<unsigned char>(output[i]);
    if (c == '\r') {
      cursor.column = 0;
      ++i;
    } else if (c == '\n') {
      // Only a line feed scrolls; CUD below stops at the bottom row.
      if (cursor.row == bottom()) ++top;
      ++cursor.row;
      ++i;
    } else if (c == 0x1B && i + 1 < output.size()) {
      const char next = output[i + 1];
      if (next == '7') {
        saved = cursor;
        i += 2;
      } else if (next == '8') {
        cursor = saved;
        i += 2;
      } else if (next == 'P') {
        const std::size_t end = output.find("\x1B\\", i);
        // A string without its ST takes the rest of the output, so an unfinished picture is still
        // recorded.
        const std::size_t stop = end == std::string::npos ? output.size() : end + 2;
        record.strings.push_back({cursor.row, cursor.column, top, output.substr(i, stop - i)});
        cursor.row = after_picture_row;
        i = stop;
      } else if (next == '[') {
        std::size_t j = i + 2;
        while (j < output.size() &&
               (std::isdigit(static_cast<unsigned char>(output[j])) || output[j] == ';')) {
          ++j;
        }
        if (j >= output.size()) {
          record.unknown.push_back(output.substr(i));
          break;
        }
        const std::string params = output.substr(i + 2, j - i - 2);
        const char final = output[j];
        std::vector<int> numbers;
        std::size_t start = 0;
        // With <=, empty parameters still give one 0, so numbers[0] exists below. "3;7" gives 3,
        // then 7.
        while (start <= params.size()) {
          const std::size_t semi = std::min(params.find(';', start), params.size());
          const std::string number = params.substr(start, semi - start);
          numbers.push_back(number.empty() ? 0 : std::stoi(number));
          start = semi + 1;
        }
        // An omitted or zero count means 1: ESC [ A moves up one row.
        const int n = std::max(1, numbers[0]);
        switch (final) {
          case 'A':
            cursor.row = std::max(top, cursor.row - n);
            break;
          case 'B':
            cursor.row = std::min(bottom(), cursor.row + n);
            break;
          case 'C':
            cursor.column = std::min(columns - 1, cursor.column + n);
            break;
          case 'D':
            cursor.column = std::max(0, cursor.column - n);
            break;
          case 'G':
            cursor.column = std::min(columns - 1, n - 1);
            break;
          case 'H':
            // CUP counts from 1 inside the window: with top at 3, row 2 becomes 3 + 2 - 1 = 4.
            cursor.row = top + std::min(rows, n) - 1;
            cursor.column = std::min(columns, std::max(1, numbers.size() > 1 ? numbers[1] : 1)) - 1;
            break;
          default:
            record.unknown.push_back(output.substr(i, j + 1 - i));
        }
        i = j + 1;
      } else {
        record.unknown.push_back(output.substr(i, 2));
        i += 2;
      }
    } else if (c < 0x20 || c == 0x7F) {
      record.unknown.push_back(std::string(1, static_cast<char>(c)));
      ++i;
    } else {
      // Fetched before the column moves, since the run is matched by the cursor's column.
      std::string& text = text_here();
      text.push_back(static_cast<char>(c));
      if ((c & 0xC0) != 0x80) ++cursor.column;
      ++i;
    }
  }
  record.row = cursor.row;
  record.column = cursor.column;
  record.scrolled = top;
  return record;
}
