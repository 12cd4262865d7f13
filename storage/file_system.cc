#include "storage/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* const TEMP_SUFFIX = ".new";
const char* const JOURNAL = "journal";

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fail(std::string& error, const std::string& what, const std::string& path, int err) {
  error = what + " " + path + ": " + reason_text(err);
  return false;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool sync_folder(const std::string& folder, std::string& error) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(error, "Не удалось открыть папку", folder, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(error, "Не удалось сбросить на диск папку", folder, err);
  return true;
}

// Writes `data` to `path` (created or truncated) and syncs it to disk.
// On failure the half-written file is removed.
bool write_synced(const std::string& path, const FileWrite& content, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error, "Не удалось создать файл", path, errno);
  const char* step = nullptr;
  int err = 0;
  bool written = false;
  if (content.produce) {
    written = content.produce([fd, &err](std::string_view piece) {
      if (write_all(fd, piece.data(), piece.size())) return true;
      err = errno;
      return false;
    });
  } else {
    written = write_all(fd, content.data.data(), content.data.size());
    if (!written) err = errno;
  }
  if (!written) {
    step = "Не удалось записать файл";
    if (err == 0) err = EIO;
  } else if (::fsync(fd) != 0) {
    step = "Не удалось сбросить на диск файл";
    err = errno;
  }
  // close() can report a delayed write error; it counts like any other.
  if (::close(fd) != 0 && step == nullptr) {
    step = "Не удалось закрыть файл";
    err = errno;
  }
  if (step != nullptr) {
    ::unlink(path.c_str());
    return fail(error, step, path, err);
  }
  return true;
}

bool rename_over(const std::string& from, const std::string& to, std::string& error) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(error, "Не удалось заменить файл", to, errno);
  return true;
}

std::vector<std::string> paths_of(const std::vector<FileWrite>& writes) {
  std::vector<std::string> paths;
  for (const FileWrite& w : writes) paths.push_back(w.path);
  return paths;
}

// A journal's names, one a line. Only plain base names count: a journal
// never sends a rename outside its own folder.
std::vector<std::string> journal_names(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    start = end + 1;
    if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos)
      names.push_back(name);
  }
  return names;
}

// Finishes the unit a journal in `folder` stands for: every named file whose
// temporary file is still there gets it renamed over it, then the journal
// goes. With `known` set, names outside that list are left alone. Nothing to
// do if there is no journal.
bool finish_journal(const std::string& folder, const std::vector<std::string>* known,
                    std::string& error) {
  const std::string journal = folder + "/" + JOURNAL;
  struct stat st;
  if (::stat(journal.c_str(), &st) != 0) {
    // No folder, or no folder there: no journal either.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return fail(error, "Не удалось проверить", journal, errno);
  }
  std::string text;
  if (!read_file(journal, text, error)) return false;
  for (const std::string& name : journal_names(text)) {
    if (known != nullptr) {
      bool ours = false;
      for (const std::string& t : *known) ours = ours || t == name;
      if (!ours) continue;
    }
    std::string path = folder + "/" + name;
    std::string ignored;
    if (path_exists(path + TEMP_SUFFIX, ignored) && !rename_over(path + TEMP_SUFFIX, path, error))
      return false;
  }
  if (!sync_folder(folder, error)) return false;
  if (::unlink(journal.c_str()) != 0) return fail(error, "Не удалось удалить файл", journal, errno);
  return sync_folder(folder, error);
}

}  // namespace

std::string reason_text(int err) {
  switch (err) {
    case ENOSPC: return "на диске нет места";
    case EDQUOT: return "превышена дисковая квота";
    case EFBIG: return "превышен допустимый размер файла";
    case EACCES:
    case EPERM: return "нет прав доступа";
    case EROFS: return "файловая система доступна только для чтения";
    case ENOENT: return "нет такого файла или папки";
    case ENOTDIR: return "путь проходит через файл, а не папку";
    case EISDIR: return "на месте файла находится папка";
    case EIO: return "ошибка ввода-вывода";
    case EMFILE:
    case ENFILE: return "открыто слишком много файлов";
    default: return std::string("ошибка ") + std::to_string(err) + " (" + std::strerror(err) + ")";
  }
}

bool path_exists(const std::string& path, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) fail(error, "Не удалось проверить", path, errno);
  return false;
}

bool read_file_in_pieces(const std::string& path,
                         const std::function<bool(size_t size, const PieceReader& read)>& use,
                         std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error, "Не удалось открыть файл", path, errno);
  struct stat st;
  size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  int read_errno = 0;
  PieceReader read = [fd, &read_errno](char* into, size_t room) -> long {
    for (;;) {
      ssize_t n = ::read(fd, into, room);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      read_errno = errno;
      return -1;
    }
  };
  bool used = use(size, read);
  ::close(fd);
  if (read_errno != 0) return fail(error, "Не удалось прочитать файл", path, read_errno);
  return used;
}

bool read_file(const std::string& path, std::string& data, std::string& error) {
  data.clear();
  bool read_all = read_file_in_pieces(
      path,
      [&data](size_t size, const PieceReader& read) {
        // Straight into a buffer of the file's size (one byte more, so that
        // the end shows without another round); it grows only if the file
        // grew meanwhile.
        data.resize(size + 1 < 4096 ? 4096 : size + 1);
        size_t got = 0;
        for (;;) {
          if (got == data.size()) data.resize(data.size() * 2);
          long n = read(data.data() + got, data.size() - got);
          if (n < 0) return false;
          if (n == 0) break;
          got += static_cast<size_t>(n);
        }
        data.resize(got);
        return true;
      },
      error);
  if (!read_all) data.clear();
  return read_all;
}

bool ensure_folder(const std::string& path, bool& created, std::string& error) {
  created = false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    return fail(error, "Не удалось открыть папку", path, ENOTDIR);
  }
  if (::mkdir(path.c_str(), 0755) != 0) return fail(error, "Не удалось создать папку", path, errno);
  created = true;
  // The new folder's name lives in its parent: sync that too, or a power cut
  // could take the folder, and the files saved into it, away again.
  return sync_folder(folder_of(path), error);
}

SaveResult replace_files(const std::vector<FileWrite>& writes) {
  SaveResult result;
  result.still_old = paths_of(writes);
  std::string& error = result.error;
  if (writes.empty()) {
    result.still_old.clear();
    result.stored = true;
    return result;
  }
  const std::string folder = folder_of(writes.front().path);

  // 0. A journal still here is a unit of this run whose renames failed half
  // way. Its temporary files are whole and the next start would rename them;
  // writing a new temporary file under one of those names (or a new journal)
  // before the unit is finished could let a start rename a half-written file.
  if (!finish_journal(folder, nullptr, error)) return result;

  // 1. Every new content whole on disk under its temporary name.
  for (size_t i = 0; i < writes.size(); ++i) {
    if (!write_synced(writes[i].path + TEMP_SUFFIX, writes[i], error)) {
      for (size_t j = 0; j < i; ++j) ::unlink((writes[j].path + TEMP_SUFFIX).c_str());
      return result;
    }
  }

  // 2. For several files, the journal is the point of no return: once it is in
  // place, the next start completes the renames even if we die right now.
  const std::string journal = folder + "/" + JOURNAL;
  if (writes.size() > 1) {
    std::string names;
    for (const FileWrite& w : writes) names += base_of(w.path) + "\n";
    if (!write_synced(journal + TEMP_SUFFIX, FileWrite{journal, names, {}}, error) ||
        !rename_over(journal + TEMP_SUFFIX, journal, error) || !sync_folder(folder, error)) {
      ::unlink((journal + TEMP_SUFFIX).c_str());
      ::unlink(journal.c_str());
      for (const FileWrite& w : writes) ::unlink((w.path + TEMP_SUFFIX).c_str());
      return result;
    }
  }

  // 3. The renames. A failure after some file was replaced leaves the journal
  // in place, so the unit is finished (by the next save or the next start)
  // rather than left half done. A failure on the first rename has replaced
  // nothing: the journal goes, so that the files stay old as reported.
  std::vector<std::string> still_old;
  for (const FileWrite& w : writes) {
    if (!still_old.empty() || !rename_over(w.path + TEMP_SUFFIX, w.path, error))
      still_old.push_back(w.path);
  }
  result.still_old = still_old;
  if (!still_old.empty()) {
    // Past the journal the save stands unless the journal can be taken back.
    result.stored = writes.size() > 1;
    if (writes.size() > 1 && still_old.size() == writes.size()) {
      std::string undo_error;
      if (::unlink(journal.c_str()) == 0 && sync_folder(folder, undo_error)) {
        result.stored = false;
        for (const FileWrite& w : writes) ::unlink((w.path + TEMP_SUFFIX).c_str());
      }
    }
    return result;
  }

  // 4. Make the new names durable. The data is already synced and the new
  // files are what every reader sees from now on, so a failed folder sync is
  // reported but does not turn the save into a failure: the old contents are
  // gone from view, and calling the save failed would tell the operator that
  // the old file is still there, which it is not.
  result.stored = true;
  std::string sync_error;
  if (!sync_folder(folder, sync_error)) result.warning = sync_error;
  if (writes.size() > 1) {
    ::unlink(journal.c_str());
    sync_folder(folder, sync_error);
  }
  return result;
}

bool recover_interrupted_saves(const std::string& folder, const std::vector<std::string>& tables,
                               std::string& error) {
  // Only the table files are ever named; anything else is not ours to touch.
  if (!finish_journal(folder, &tables, error)) return false;
  // Temporary files that no journal names are from a save that never reached
  // its point of no return: the table files themselves still hold the old data.
  std::vector<std::string> leftovers = tables;
  leftovers.push_back(JOURNAL);
  for (const std::string& name : leftovers) {
    std::string temp = folder + "/" + name + TEMP_SUFFIX;
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
      return fail(error, "Не удалось удалить файл", temp, errno);
  }
  return sync_folder(folder, error);
}

bool lock_folder(const std::string& folder, bool& busy, std::string& error) {
  busy = false;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(error, "Не удалось открыть папку", folder, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      busy = true;
      error = "Папка " + folder + " уже используется другой запущенной копией программы";
      return false;
    }
    return fail(error, "Не удалось заблокировать папку", folder, err);
  }
  return true;  // fd stays open: the lock lasts as long as the process
}
