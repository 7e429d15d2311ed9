// The text written into a contact sheet's cells: a file's name, or why it
// could not be shown, made safe for the terminal and cut to the cell.
#pragma once

#include <string>
#include <string_view>

// The part of `path` after its last slash ("-": "standard input").
std::string shown_name(const std::string& path);

// `text` cut to at most `columns` characters (UTF-8 code points), each
// control character (C0, DEL, C1) and each byte that is not part of a valid
// UTF-8 character turned into "?": the text can never send a control
// sequence to the terminal, whatever bytes a file's name holds.
std::string cell_text(std::string_view text, int columns);
