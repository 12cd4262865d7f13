// Answers typed on a terminal, edited as in a shell, by libedit.
//
// Left, Right, Home, End, Delete, Backspace and Ctrl+A/E/K/U/W edit the line
// in the locale's codeset (one step and one erase per letter, whatever its
// bytes); Up and Down recall the earlier answers given at the same prompt in
// this run (nothing is written to disk). The prompt is drawn by the editor,
// once, so that the screen looks as it did before line editing until a key
// is pressed. Ctrl+C cancels the answer, Ctrl+D on an empty line gives END
// (which the console takes as a cancel too), and Ctrl+Z suspends with the
// terminal restored; after fg the prompt and the text typed so far are
// drawn again.
//
// Only for a terminal: input from a pipe or a file never comes here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct LineEditor;
struct LineEditorDeleter {
  void operator()(LineEditor* editor) const;
};
using LineEditorPtr = std::unique_ptr<LineEditor, LineEditorDeleter>;

// An editor reading the terminal `in_fd` and drawing on `out_fd`, or null
// if libedit cannot be set up on them.
LineEditorPtr open_line_editor(int in_fd, int out_fd);

enum class EditResult { LINE, CANCELLED, END };

// Shows `prompt` (in the console's encoding, one line) and gives the line
// typed after it, without its line end, also in the console's encoding.
// Up and Down go through the earlier answers given under the same
// `history_key` (the prompt of the question, so that each kind of answer
// keeps its own).
EditResult edit_line(LineEditor& editor, const std::string& prompt,
                     const std::string& history_key, std::string& line);

// The next edit_line starts with `text` already on its line, as if typed
// (Enter takes it, any key edits it). Used once.
void preset_next_line(LineEditor& editor, const std::string& text);

// What Tab does in the next edit_lines until it is set again: `complete`
// gets the line typed so far and gives the line to put in its place, or
// nothing (a beep) when there is no single completion. Empty: Tab does
// nothing.
using Completer = std::function<std::optional<std::string>(const std::string& typed)>;
void set_completer(LineEditor& editor, Completer complete);
