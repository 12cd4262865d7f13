#include "console/terminal/line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "console/terminal/terminal.h"

struct LineEditor {
  EditLine* el = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  std::string prompt;
  int source_fd = -1;  // the terminal, as the console reads it
  int in_fd = -1;      // the editor's own descriptor for it
  int ended_fd = -1;   // a pipe with no writer: its reads find the end at once
  std::map<std::string, History*> histories;  // one per kind of answer
  std::string preset;   // the next line's text before any key
  Completer complete;   // what Tab puts in the line's place

  ~LineEditor() {
    if (el != nullptr) el_end(el);
    for (auto& [text, h] : histories) history_end(h);
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    if (ended_fd >= 0) close(ended_fd);
  }
};

void LineEditorDeleter::operator()(LineEditor* editor) const { delete editor; }

namespace {

char* prompt_of(EditLine* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return const_cast<char*>(static_cast<LineEditor*>(data)->prompt.c_str());
}

History* history_of(LineEditor& editor, const std::string& key) {
  History*& h = editor.histories[key];
  if (h == nullptr) {
    h = history_init();
    HistEvent ev;
    history(h, &ev, H_SETSIZE, 500);
    history(h, &ev, H_SETUNIQUE, 1);  // the same answer twice in a row is kept once
  }
  return h;
}

// Tab: the whole line replaced by the completer's answer, if it has one.
unsigned char complete_line(EditLine* el, int) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  auto* editor = static_cast<LineEditor*>(data);
  if (!editor->complete) return CC_REFRESH_BEEP;
  const LineInfo* line = el_line(el);
  std::string typed(line->buffer, static_cast<size_t>(line->lastchar - line->buffer));
  std::optional<std::string> whole = editor->complete(typed);
  if (!whole) return CC_REFRESH_BEEP;
  const LineInfoW* wide = el_wline(el);
  el_cursor(el, static_cast<int>(wide->lastchar - wide->cursor));
  el_wdeletestr(el, static_cast<int>(wide->lastchar - wide->buffer));
  if (!whole->empty() && el_insertstr(el, whole->c_str()) != 0) return CC_REFRESH_BEEP;
  return CC_REFRESH;
}

}  // namespace

void preset_next_line(LineEditor& editor, const std::string& text) { editor.preset = text; }

void set_completer(LineEditor& editor, Completer complete) {
  editor.complete = std::move(complete);
}

LineEditorPtr open_line_editor(int in_fd, int out_fd) {
  LineEditorPtr editor(new LineEditor);
  // Descriptors of the editor's own, so that closing its streams leaves the
  // console's alone. Input is read a byte at a time with read(2), so nothing
  // typed ahead for a menu key is taken into a stream buffer.
  int in_copy = dup(in_fd);
  int out_copy = dup(out_fd);
  if (in_copy >= 0) editor->in = fdopen(in_copy, "r");
  if (out_copy >= 0) editor->out = fdopen(out_copy, "w");
  if (editor->in == nullptr || editor->out == nullptr) {
    if (editor->in == nullptr && in_copy >= 0) close(in_copy);
    if (editor->out == nullptr && out_copy >= 0) close(out_copy);
    return nullptr;
  }
  editor->source_fd = in_fd;
  editor->in_fd = in_copy;
  // Without it a Ctrl+C between two reads waits for the next key; the
  // editor works all the same.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    close(ends[1]);
    editor->ended_fd = ends[0];
  }
  editor->el = el_init("fishshop", editor->in, editor->out, editor->out);
  if (editor->el == nullptr) return nullptr;
  el_set(editor->el, EL_CLIENTDATA, editor.get());
  el_set(editor->el, EL_EDITOR, "emacs");
  // libedit restores the terminal on the signals that stop or end the
  // program, and on SIGCONT puts it back and redraws the prompt and the line.
  el_set(editor->el, EL_SIGNAL, 1);
  el_set(editor->el, EL_PROMPT, prompt_of);
  // Home, End and Delete as most terminals send them.
  el_set(editor->el, EL_BIND, "\033[H", "ed-move-to-beg", nullptr);
  el_set(editor->el, EL_BIND, "\033[F", "ed-move-to-end", nullptr);
  el_set(editor->el, EL_BIND, "\033OH", "ed-move-to-beg", nullptr);
  el_set(editor->el, EL_BIND, "\033OF", "ed-move-to-end", nullptr);
  el_set(editor->el, EL_BIND, "\033[1~", "ed-move-to-beg", nullptr);
  el_set(editor->el, EL_BIND, "\033[4~", "ed-move-to-end", nullptr);
  el_set(editor->el, EL_BIND, "\033[3~", "ed-delete-next-char", nullptr);
  el_set(editor->el, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
  el_set(editor->el, EL_BIND, "^U", "em-kill-line", nullptr);
  // Added by its wide name: the narrow form keeps copies of the names that
  // are never freed.
  el_wset(editor->el, EL_ADDFN, L"fishshop-complete", L"Complete a name", complete_line);
  el_set(editor->el, EL_BIND, "^I", "fishshop-complete", nullptr);
  return editor;
}

EditResult edit_line(LineEditor& editor, const std::string& prompt,
                     const std::string& history_key, std::string& line) {
  line.clear();
  editor.prompt = prompt;
  History* h = history_of(editor, history_key);
  el_set(editor.el, EL_HIST, history, h);
  if (!editor.preset.empty()) {
    el_push(editor.el, editor.preset.c_str());
    editor.preset.clear();
  }
  int count = 0;
  const char* text = nullptr;
  bool cancelled = false;
  {
    // Ctrl+C cancels the answer instead of ending the program.
    InterruptCatcher catcher(editor.in_fd, editor.source_fd, editor.ended_fd);
    text = el_gets(editor.el, &count);
    cancelled = catcher.caught();
  }
  if (cancelled) {
    // The key may have come while libedit was switching the terminal's
    // mode, its descriptor already pointed away: its mode is put back now,
    // on the terminal itself. A write the key interrupted (the echo of a key
    // held by Ctrl+S) leaves an error mark on the stream, cleared here.
    el_set(editor.el, EL_PREP_TERM, 0);
    std::clearerr(editor.out);
  }
  // Either way the cursor goes on to a line of its own.
  if (cancelled || text == nullptr || count <= 0) {
    std::fputs("\n", editor.out);
    std::fflush(editor.out);
    return cancelled ? EditResult::CANCELLED : EditResult::END;
  }
  line.assign(text, static_cast<size_t>(count));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty()) {
    HistEvent ev;
    history(h, &ev, H_ENTER, line.c_str());
  }
  return EditResult::LINE;
}
