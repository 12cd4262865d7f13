#include "console/tools/form_file.h"

#include <cerrno>
#include <cstdlib>

#include "console/messages.h"
#include "storage/disk/file_io.h"
#include "storage/russian.h"

std::string form_folder(const Folder& shop) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  // The shop's folder holds the tables alone.
  return is_same_folder(dir, shop) ? "/tmp" : dir;
}

bool FormFile::make(const std::string& dir, const std::string& name,
                    const std::function<bool(const std::function<bool(std::string_view)>&)>& write,
                    std::string& error) {
  const std::string pattern = dir + "/fishshop-" + name + "-XXXXXX";
  // The signals wait while the file is made, so that there is no moment
  // when it could be left.
  if (!sweeper_.hold(pattern.size())) {
    error = fill(msg::FORM_NOT_MADE, {dir, reason_text(ENAMETOOLONG)});
    return false;
  }
  int fd = create_private_file(pattern, path);
  if (fd < 0) {
    sweeper_.stop();
    error = fill(msg::FORM_NOT_MADE, {dir, reason_text(-fd)});
    return false;
  }
  sweeper_.sweep(path);
  if (int err = fill_private_file(fd, write); err != 0) {
    error = fill(msg::FORM_NOT_WRITTEN, {path, reason_text(err)});
    return false;
  }
  return true;
}

void FormFile::remove() {
  if (!path.empty()) remove_path(path);
  path.clear();
  sweeper_.stop();
}
