// The private temporary file that holds the form of --edit while the
// operator's editor works on it: in $TMPDIR (else /tmp, and never the shop's
// folder itself), readable by its owner alone, and gone when the edit ends,
// also when a signal ends the program while the editor or a question waits
// (the form holds the shop's data: clients' names among it).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/terminal/terminal.h"
#include "storage/disk/folder.h"

// The folder for the form beside the shop `shop`: $TMPDIR, else /tmp.
std::string form_folder(const Folder& shop);

struct FormFile {
  std::string path;

  FormFile() = default;
  FormFile(const FormFile&) = delete;
  FormFile& operator=(const FormFile&) = delete;
  ~FormFile() { remove(); }

  // Makes the file in `dir`, named after `name`, and writes into it what
  // `write` hands over. Returns true iff it holds all of it; else `error`
  // says why (Russian).
  bool make(const std::string& dir, const std::string& name,
            const std::function<bool(const std::function<bool(std::string_view)>&)>& write,
            std::string& error);
  // Removes the file (if made).
  void remove();

 private:
  FileSweeper sweeper_;
};
