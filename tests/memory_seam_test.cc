// The folder held in memory against the real one: the same calls, made on
// both, give the same results and leave the same entries; and the same shop
// sessions, clean or with a disk fault at a chosen step, end the same (what
// the operator saw, the calls made, the files left). The session fuzzer runs
// in memory only, so these keep it honest about the real folder. And a power
// cut in memory undoes what was not made durable, and only that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "console/tools/tools.h"
#include "storage/disk/file_seam.h"
#include "testing/memory_seam.h"
#include "testing/shop_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Every entry below `folder` of the working folder, in MemorySeam::listing's
// form.
std::map<std::string, std::string> real_listing(const std::string& folder,
                                                const std::string& prefix = "") {
  // Failures land in ec and never throw: a folder that can't be opened yields an empty map, which
  // then shows up as a difference between the two listings.
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    std::string name = prefix + e.path().filename().string();
    // The status is that of the entry itself, not of what it points to. A link to a folder is
    // therefore written down as a link and not entered, and two links that point at each other
    // cause no endless descent.
    fs::file_status st = e.symlink_status(ec);
    if (fs::is_symlink(st)) {
      entries[name] = "-> " + fs::read_symlink(e.path(), ec).string();
    } else if (fs::is_directory(st)) {
      entries[name] = "<folder>";
      // The keys of the inner call all start with this folder's name and a slash, so merge meets
      // no key that is already there. A file f in sub gives the two keys "sub" and "sub/f".
      entries.merge(real_listing(e.path().string(), name + "/"));
    } else {
      // Whatever is neither a link nor a folder is taken as a file, and its whole content becomes
      // the value, so two listings are equal only if the bytes are too.
      entries[name] = file(e.path().string());
    }
  }
  return entries;
}

// One line for each entry, in the map's sorted order, so that two equal folders give equal text
// whatever order the disk lists them in. A file a holding "one" reads: a = [one].
std::string shown(const std::map<std::string, std::string>& entries) {
  std::string text;
  for (const auto& [name, content] : entries) text += name + " = [" + content + "]\n";
  return text;
}

// Seam calls return a count or zero when they succeed and a negated errno when they fail. So 3
// becomes "3", and -ENOENT becomes the system's words for a missing file.
std::string result(long rc) { return rc >= 0 ? std::to_string(rc) : std::strerror(static_cast<int>(-rc)); }

// A run of calls on one seam, written down as it goes: descriptors show only
// as "fd" (their numbers differ), everything else as it came.
struct Script {
  // Held by reference: the seam has to outlive the script.
  FileSeam& seam;
  // Links are made outside the seam, so each side brings its own way: symlink() for the real
  // folder, put_link for the one in memory.
  std::function<void(const char* path, const char* target)> link;
  // The only thing the two runs are compared by besides their final entries. A result that isn't
  // written here, such as that of a bare close, goes unchecked.
  std::string log;

  // Hands rc back unchanged, so a call can be logged and its result used in one expression.
  long note(const std::string& what, long rc) {
    log += what + ": " + result(rc) + "\n";
    return rc;
  }
  // A failure is still logged with its error, since that has to agree on both sides; only the
  // number of a good descriptor is hidden.
  int note_fd(const std::string& what, int fd) {
    log += what + ": " + (fd >= 0 ? std::string("fd") : result(fd)) + "\n";
    return fd;
  }
  // Creates the file, writes it in one call and closes it. A refused create ends it after one log
  // line, so a case can use it on names that are expected to fail. The count written is logged
  // too, so a short write would show.
  void put(const char* name, const std::string& text, mode_t mode = 0644) {
    int fd = note_fd(std::string("create ") + name, seam.create(AT_FDCWD, name, mode));
    if (fd < 0) return;
    note("write", seam.write(fd, text.data(), text.size()));
    note("close", seam.close(fd));
  }
  // Reads from the descriptor's current position to the end. Ten bytes arrive as 7, then 3, then
  // 0, which ends the loop. An error ends it as well and is added in angle brackets after what was
  // read so far, so the log shows both.
  std::string read_all(int fd) {
    std::string text;
    char buffer[7];  // small, so that reads come in several pieces
    for (;;) {
      long n = seam.read(fd, buffer, sizeof buffer);
      if (n <= 0) return n == 0 ? text : text + "<" + result(n) + ">";
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  // A name that can't be opened leaves just the line with its error; the close is not logged.
  void cat(const char* name) {
    int fd = note_fd(std::string("open_read ") + name, seam.open_read(AT_FDCWD, name));
    if (fd < 0) return;
    log += "  [" + read_all(fd) + "]\n";
    seam.close(fd);
  }
  // Logs the kind of the entry, but mode and size for regular files alone: the size of a folder,
  // for one, depends on the file system, and would differ without any fault in the seam.
  void stat(const char* name) {
    struct stat st;
    long rc = note(std::string("stat_entry ") + name, seam.stat_entry(AT_FDCWD, name, st));
    if (rc < 0) return;
    const char* kind = S_ISDIR(st.st_mode) ? "folder" : S_ISLNK(st.st_mode) ? "link" : S_ISREG(st.st_mode) ? "file" : "other";
    log += std::string("  ") + kind;
    if (S_ISREG(st.st_mode))
      log += " mode " + std::to_string(st.st_mode & 07777) + " size " + std::to_string(st.st_size);
    log += "\n";
  }
};

struct SeamCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores, as GoogleTest demands.
  const char* name;
  std::function<void(Script&)> run;
};

// A case by its name, so that a run and a failure name it in words.
void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.name; }

// The cases state no expected results: what the real folder answers is the expectation. A new case
// must therefore log only what repeats from run to run, with no times, inode numbers or descriptor
// numbers, must close every descriptor it opens, and can count on starting in an empty folder.
const SeamCase SEAM_CASES[] = {
    {"ExclusiveCreate",
     [](Script& s) {
       s.put("a", "one");
       s.put("a", "two");  // exists
       s.link("dangling", "nowhere");
       s.put("dangling", "x");  // a link, even to nothing, is a name taken
       // The parent folder is missing, which is a different error from the next call, where the
       // parent exists but is a file.
       s.put("no/x", "x");
       s.put("a/x", "x");  // through a file
       s.cat("a");
     }},
    {"RenameReplacesAndOpenReadersKeepTheOld",
     [](Script& s) {
       s.put("a", "old text");
       // Opened before the rename, so this descriptor belongs to the old file. POSIX keeps that
       // file alive until it is closed: the later read through r gives "old text" while the name a
       // already gives "new".
       int r = s.note_fd("open_read a", s.seam.open_read(AT_FDCWD, "a"));
       s.put("b", "new");
       s.note("rename b a", s.seam.rename(AT_FDCWD, "b", AT_FDCWD, "a"));
       s.cat("a");
       s.cat("b");
       s.log += "  still open: [" + s.read_all(r) + "]\n";
       s.note("close", s.seam.close(r));
       s.note("rename missing", s.seam.rename(AT_FDCWD, "missing", AT_FDCWD, "a"));
       // Renaming a name to itself succeeds under POSIX and changes nothing; a version that
       // removed the target first would lose the file.
       s.note("rename a a", s.seam.rename(AT_FDCWD, "a", AT_FDCWD, "a"));
       s.note("rename into missing folder", s.seam.rename(AT_FDCWD, "a", AT_FDCWD, "no/a"));
     }},
    {"RenameBetweenKindsOfEntry",
     [](Script& s) {
       s.note("make_folder d", s.seam.make_folder(AT_FDCWD, "d"));
       s.note("make_folder e", s.seam.make_folder(AT_FDCWD, "e"));
       s.note("make_folder g", s.seam.make_folder(AT_FDCWD, "g"));
       s.put("f", "file");
       s.put("e/x", "in e");
       // The renames run through the mismatches in turn: a file onto a folder, a folder onto a
       // file, onto a folder that holds something, and into itself. POSIX refuses all four, so f
       // and d are both still there for the two renames after them.
       s.note("rename f d", s.seam.rename(AT_FDCWD, "f", AT_FDCWD, "d"));
       s.note("rename d f", s.seam.rename(AT_FDCWD, "d", AT_FDCWD, "f"));
       s.note("rename d e", s.seam.rename(AT_FDCWD, "d", AT_FDCWD, "e"));
       s.note("rename d d/sub", s.seam.rename(AT_FDCWD, "d", AT_FDCWD, "d/sub"));
       // A folder may replace another one if that is empty, as g is here. Afterwards d is gone and
       // g takes the file f.
       s.note("rename d g", s.seam.rename(AT_FDCWD, "d", AT_FDCWD, "g"));
       s.note("rename f g/f", s.seam.rename(AT_FDCWD, "f", AT_FDCWD, "g/f"));
       s.cat("g/../g/f");
     }},
    {"UnlinkTakesNamesNotFolders",
     [](Script& s) {
       s.put("f", "kept");
       s.note("make_folder d", s.seam.make_folder(AT_FDCWD, "d"));
       s.link("l", "f");
       s.note("unlink missing", s.seam.unlink(AT_FDCWD, "missing"));
       s.note("unlink d", s.seam.unlink(AT_FDCWD, "d"));
       // Removes the link and not the file it names, which the cat of f after it proves.
       s.note("unlink l", s.seam.unlink(AT_FDCWD, "l"));
       s.cat("f");
       // The reader is opened before the name is removed: its content has to stay readable until
       // the close, though the name can no longer be opened.
       int r = s.note_fd("open_read f", s.seam.open_read(AT_FDCWD, "f"));
       s.note("unlink f", s.seam.unlink(AT_FDCWD, "f"));
       s.log += "  after unlink: [" + s.read_all(r) + "]\n";
       s.seam.close(r);
       s.cat("f");
     }},
    {"FoldersOpenButDoNotRead",
     [](Script& s) {
       s.note("make_folder d", s.seam.make_folder(AT_FDCWD, "d"));
       s.put("f", "x");
       // Opening a folder for reading and reading from it are separate questions. The error of the
       // read appears inside the brackets that read_all's text is put in.
       int r = s.note_fd("open_read d", s.seam.open_read(AT_FDCWD, "d"));
       struct stat st;
       s.note("stat_open", s.seam.stat_open(r, st));
       s.log += S_ISDIR(st.st_mode) ? "  folder\n" : "  not a folder\n";
       s.log += "  [" + s.read_all(r) + "]\n";
       s.seam.close(r);
       // A regular file is no folder, so a refusal is expected; the close covers the case that it
       // opens, so that no descriptor is left behind.
       int f = s.note_fd("open_folder f", s.seam.open_folder(AT_FDCWD, "f"));
       if (f >= 0) s.seam.close(f);
       s.cat("missing");
       s.stat("f/x");
       s.stat("d");
       // The descriptor is kept in r from within the call, since it is needed once more for the
       // close.
       s.note("can_write of a file",
              s.seam.can_write(r = s.seam.open_read(AT_FDCWD, "f")));
       s.seam.close(r);
     }},
    {"LinksAreFollowedWhereTheCallsFollowThem",
     [](Script& s) {
       s.note("make_folder sub", s.seam.make_folder(AT_FDCWD, "sub"));
       s.put("sub/f", "behind a link");
       s.link("l", "sub/f");
       s.link("ld", "sub");
       // The two links point at each other, so following either one never reaches a file. The cat
       // of a further down has to end with an error and not run on.
       s.link("a", "b");
       s.link("b", "a");
       s.link("gone", "sub/none");
       s.stat("l");
       char target[64];
       long n = s.note("read_link l", s.seam.read_link(AT_FDCWD, "l", target, sizeof target));
       if (n > 0) s.log += "  " + std::string(target, static_cast<size_t>(n)) + "\n";
       // The entry is a plain file, so there is no target to read and the call must fail.
       s.note("read_link sub/f", s.seam.read_link(AT_FDCWD, "sub/f", target, sizeof target));
       s.cat("l");
       s.cat("ld/f");
       s.cat("a");
       s.cat("gone");
       int d = s.note_fd("open_folder ld", s.seam.open_folder(AT_FDCWD, "ld"));
       // Without the slash the entry is the link itself; with it, the path goes on to the folder
       // behind the link. The two log lines therefore differ in kind.
       s.stat("ld");
       s.stat("ld/");
       int r = s.note_fd("open_read f in ld", s.seam.open_read(d, "f"));
       s.log += "  [" + s.read_all(r) + "]\n";
       s.seam.close(r);
       // A rename moves the link and not its target. The text "sub/f" goes along unchanged into
       // sub/moved, though from there it would lead to sub/sub/f, and the listing compares that
       // text.
       s.note("rename l over in ld", s.seam.rename(AT_FDCWD, "l", d, "moved"));
       s.seam.close(d);
     }},
    {"ExclusiveLockOfAFolder",
     [](Script& s) {
       s.note("make_folder d", s.seam.make_folder(AT_FDCWD, "d"));
       // Two opens of the same folder count as two holders, even within one process, which is what
       // lets a single thread play both sides here.
       int first = s.note_fd("open_folder d", s.seam.open_folder(AT_FDCWD, "d"));
       int second = s.note_fd("open_folder d", s.seam.open_folder(AT_FDCWD, "d"));
       s.note("lock first", s.seam.lock(first));
       // This must come back with an answer at once: the holder is on the same thread, so a lock
       // that waited would hang the test.
       s.note("lock second", s.seam.lock(second));
       s.note("lock first again", s.seam.lock(first));
       s.note("close first", s.seam.close(first));
       // No unlock was called in between; closing the first descriptor is what gives the lock up.
       s.note("lock second", s.seam.lock(second));
       s.note("close second", s.seam.close(second));
     }},
    {"SharedLockOfAFolder",
     [](Script& s) {
       s.note("make_folder d", s.seam.make_folder(AT_FDCWD, "d"));
       int first = s.note_fd("open_folder d", s.seam.open_folder(AT_FDCWD, "d"));
       int second = s.note_fd("open_folder d", s.seam.open_folder(AT_FDCWD, "d"));
       int third = s.note_fd("open_folder d", s.seam.open_folder(AT_FDCWD, "d"));
       s.note("lock_shared first", s.seam.lock_shared(first));
       s.note("lock_shared second", s.seam.lock_shared(second));
       // Asked three times: with two sharers, with one after the first close, and with none after
       // the second. An exclusive lock has to wait for the last sharer, not just for one to leave.
       s.note("lock third", s.seam.lock(third));
       s.note("close first", s.seam.close(first));
       s.note("lock third", s.seam.lock(third));
       s.note("close second", s.seam.close(second));
       s.note("lock third", s.seam.lock(third));
       int fourth = s.note_fd("open_folder d", s.seam.open_folder(AT_FDCWD, "d"));
       s.note("lock_shared fourth", s.seam.lock_shared(fourth));
       // The exclusive holder turns its own lock into a shared one. The fourth descriptor asks
       // before and after this, so the log shows whether the change really lets others in.
       s.note("lock_shared third", s.seam.lock_shared(third));
       s.note("lock_shared fourth", s.seam.lock_shared(fourth));
       s.note("close third", s.seam.close(third));
       s.note("close fourth", s.seam.close(fourth));
     }},
    {"MarksOfTheSaveLockSeenThroughOtherDescriptors",
     [](Script& s) {
       s.note("make_folder d", s.seam.make_folder(AT_FDCWD, "d"));
       int first = s.note_fd("open_folder d", s.seam.open_folder(AT_FDCWD, "d"));
       int second = s.note_fd("open_folder d", s.seam.open_folder(AT_FDCWD, "d"));
       s.note("others_marked 0 by second", s.seam.others_marked(second, 0));
       s.note("mark 0 by first", s.seam.set_mark(first, 0, true));
       s.note("mark 0 by first again", s.seam.set_mark(first, 0, true));
       // Asked by the descriptor that made the mark itself, then by the other one: a holder's own
       // mark must not count among the others'.
       s.note("others_marked 0 by first", s.seam.others_marked(first, 0));
       s.note("others_marked 0 by second", s.seam.others_marked(second, 0));
       s.note("others_marked 1 by second", s.seam.others_marked(second, 1));
       s.note("mark 0 by second", s.seam.set_mark(second, 0, true));
       s.note("others_marked 0 by first", s.seam.others_marked(first, 0));
       // Both have marked 0 by now, and only the first takes its mark back. The two questions
       // after it tell whether the second's mark was left alone.
       s.note("clear 0 by first", s.seam.set_mark(first, 0, false));
       s.note("others_marked 0 by second", s.seam.others_marked(second, 0));
       s.note("others_marked 0 by first", s.seam.others_marked(first, 0));
       // Closed with its mark still set, so the next question shows whether a mark ends with its
       // descriptor.
       s.note("close second", s.seam.close(second));
       s.note("others_marked 0 by first", s.seam.others_marked(first, 0));
       s.note("mark 1 by first", s.seam.set_mark(first, 1, true));
       s.note("close first", s.seam.close(first));
     }},
    {"DescriptorsDoWhatTheyWereOpenedFor",
     [](Script& s) {
       s.put("f", "text");
       int r = s.note_fd("open_read f", s.seam.open_read(AT_FDCWD, "f"));
       s.note("write to a reader", s.seam.write(r, "x", 1));
       s.note("close", s.seam.close(r));
       // Nothing is opened between the two closes, so the number can't have been given out again
       // and the second close has to fail.
       s.note("close again", s.seam.close(r));
       int w = s.note_fd("create g", s.seam.create(AT_FDCWD, "g", 0600));
       char c;
       s.note("read a writer", s.seam.read(w, &c, 1));
       s.note("sync", s.seam.sync(w));
       // Zeroed first, then given the process's own user and group, so that copy_owner asks for
       // nothing that would need special rights. The stat before and the one after record what
       // becomes of the mode.
       struct stat like = {};
       like.st_mode = S_IFREG | 0640;
       like.st_uid = ::geteuid();
       like.st_gid = ::getegid();
       s.stat("g");
       s.note("copy_owner", s.seam.copy_owner(w, like));
       s.note("close", s.seam.close(w));
       s.stat("g");
     }},
    {"SetAccessGivesTheExactModeWhateverTheUmask",
     [](Script& s) {
       // The umask belongs to the whole process, so the old one is put back at the end of the
       // case. Under 077 a mode of 0664 that was still masked would come out as 0600, and the stat
       // would show it.
       const mode_t was = ::umask(077);
       int w = s.note_fd("create g", s.seam.create(AT_FDCWD, "g", 0600));
       s.note("set_access 0664, own group", s.seam.set_access(w, 0664, ::getegid()));
       s.stat("g");
       // A group of -1 is the chown convention for leaving the group as it is.
       s.note("set_access 0400, group kept", s.seam.set_access(w, 0400, static_cast<gid_t>(-1)));
       s.stat("g");
       s.note("close", s.seam.close(w));
       s.note("set_access after close", s.seam.set_access(w, 0600, static_cast<gid_t>(-1)));
       ::umask(was);
     }},
    {"ReadAtAnOffsetLeavesThePositionWhereItWas",
     [](Script& s) {
       s.put("f", "0123456789");
       int r = s.note_fd("open_read f", s.seam.open_read(AT_FDCWD, "f"));
       char piece[4];
       // With ten bytes and room for four, offset 0 gives "0123", 6 gives "6789", 9 gives just
       // "9", and both 10 and 40 give 0: the end of the file and a place past it are no errors.
       for (uint64_t offset : {0, 6, 9, 10, 40}) {
         long n = s.note("read_at " + std::to_string(offset), s.seam.read_at(r, piece, sizeof piece, offset));
         if (n > 0) s.log += "  [" + std::string(piece, static_cast<size_t>(n)) + "]\n";
       }
       // The full ten digits are due here: any read_at that moved the position would make this
       // read start late.
       s.log += "  then read: [" + s.read_all(r) + "]\n";
       s.note("close", s.seam.close(r));
       int w = s.note_fd("create g", s.seam.create(AT_FDCWD, "g", 0600));
       s.note("read_at a writer", s.seam.read_at(w, piece, 1, 0));
       s.note("close", s.seam.close(w));
       int d = s.note_fd("open_folder .", s.seam.open_folder(AT_FDCWD, "."));
       s.note("read_at a folder", s.seam.read_at(d, piece, 1, 0));
       s.seam.close(d);
     }},
    {"AppendWritesAtTheEndAndTruncateCutsBack",
     [](Script& s) {
       s.put("f", "0123456789");
       int a = s.note_fd("open_append f", s.seam.open_append(AT_FDCWD, "f"));
       s.note("write", s.seam.write(a, "ab", 2));
       s.note("truncate 4", s.seam.truncate(a, 4));
       // The file held 12 bytes and was cut to "0123", so this gives "0123cd". A descriptor that
       // went on from its old position 12 would leave eight zero bytes in between.
       s.note("write after the cut", s.seam.write(a, "cd", 2));
       char c;
       s.note("read an appender", s.seam.read(a, &c, 1));
       s.note("sync", s.seam.sync(a));
       s.note("close", s.seam.close(a));
       s.cat("f");
       // This open and the two like it below, of a folder and of a link, are noted but never
       // closed, as each is expected to be refused. One that did open in memory would be caught by
       // the count of open descriptors.
       s.note_fd("open_append missing", s.seam.open_append(AT_FDCWD, "missing"));
       s.note_fd("open_append .", s.seam.open_append(AT_FDCWD, "."));
       s.link("to_f", "f");
       s.note_fd("open_append a link", s.seam.open_append(AT_FDCWD, "to_f"));
       int r = s.note_fd("open_read f", s.seam.open_read(AT_FDCWD, "f"));
       s.note("truncate a reader", s.seam.truncate(r, 0));
       s.seam.close(r);
       s.cat("f");
     }},
    {"MakeFolder",
     [](Script& s) {
       s.note("make_folder d", s.seam.make_folder(AT_FDCWD, "d"));
       s.note("make_folder d", s.seam.make_folder(AT_FDCWD, "d"));
       s.note("make_folder no/d", s.seam.make_folder(AT_FDCWD, "no/d"));
       s.link("dangling", "nowhere");
       // The name is taken by a link, even though the link leads nowhere, so no folder may be made
       // at its target either.
       s.note("make_folder dangling", s.seam.make_folder(AT_FDCWD, "dangling"));
       s.note("make_folder d/./e", s.seam.make_folder(AT_FDCWD, "d/./e"));
       // The path goes down into e and back up, so the descriptor is one for d.
       int d = s.note_fd("open_folder d/e/..", s.seam.open_folder(AT_FDCWD, "d/e/.."));
       s.note("can_write", s.seam.can_write(d));
       s.note("sync_folder", s.seam.sync_folder(d));
       s.seam.close(d);
     }},
};

class SeamParity : public ::testing::TestWithParam<SeamCase> {};

TEST_P(SeamParity, MemoryAnswersAsTheRealFolderDoes) {
  std::string real_log, memory_log;
  std::map<std::string, std::string> real_entries, memory_entries;
  {
    // The real folder's run, log and listing all fall within this block, since the listing reads
    // "." and needs the temporary folder to be still there.
    TempFolder tmp;
    Script real{real_file_seam(),
                [](const char* path, const char* target) { ASSERT_EQ(::symlink(target, path), 0); },
                ""};
    GetParam().run(real);
    real_log = real.log;
    real_entries = real_listing(".");
  }
  MemorySeam memory;
  Script in_memory{memory,
                   [&memory](const char* path, const char* target) { memory.put_link(path, target); },
                   ""};
  GetParam().run(in_memory);
  // The real folder's log is the expected side: on a mismatch the in-memory seam is to be brought
  // into line, not the case.
  EXPECT_EQ(memory_log = in_memory.log, real_log);
  EXPECT_EQ(shown(memory.listing(".")), shown(real_entries));
  // Catches a case that forgets a close as well as a seam that loses count; the real side has no
  // such check.
  EXPECT_EQ(memory.open_descriptors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, SeamParity, ::testing::ValuesIn(SEAM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// What a session ended with, everything a difference could show in.
struct SessionRecord {
  // Status, output, messages, number of failures and trace of calls; the files are kept apart
  // because they are read from the folder after the run.
  shop_session::End end;
  std::string files;
};

SessionRecord on_real_folder(const std::string& input, const shop_session::Fault& fault) {
  TempFolder tmp;
  SessionRecord r;
  // The shop is laid down before the fault is in play, so steps are counted from the session's
  // first call and not from the set-up's.
  EXPECT_TRUE(shop_session::put_small_shop(real_file_seam()));
  r.end = shop_session::run(real_file_seam(), input, fault);
  r.files = shown(real_listing("."));
  return r;
}

SessionRecord in_memory(const std::string& input, const shop_session::Fault& fault) {
  MemorySeam memory;
  SessionRecord r;
  EXPECT_TRUE(shop_session::put_small_shop(memory));
  r.end = shop_session::run(memory, input, fault);
  r.files = shown(memory.listing("."));
  // Holds for sessions with a fault too: every way out of a failed step has to close what it
  // opened.
  EXPECT_EQ(memory.open_descriptors(), 0u);
  return r;
}

// Returns the faults injected on the real folder.
long expect_same_end(const std::string& input, const shop_session::Fault& fault,
                     const std::string& what) {
  // Each side gets a fresh shop, so the calls of one comparison leave nothing for the next.
  SessionRecord real = on_real_folder(input, fault);
  SessionRecord memory = in_memory(input, fault);
  // Without this, two sessions that both failed to open the shop would agree on everything and
  // prove nothing.
  EXPECT_TRUE(real.end.opened) << what << ": " << real.end.err;
  EXPECT_EQ(memory.end.status, real.end.status) << what;
  EXPECT_EQ(memory.end.out, real.end.out) << what;
  EXPECT_EQ(memory.end.err, real.end.err) << what;
  EXPECT_EQ(memory.end.failures, real.end.failures) << what;
  EXPECT_EQ(shop_session::trace_text(memory.end.trace), shop_session::trace_text(real.end.trace))
      << what;
  EXPECT_EQ(memory.files, real.files) << what;
  return real.end.failures;
}

std::vector<std::pair<std::string, std::string>> committed_sessions() {
  std::vector<std::pair<std::string, std::string>> sessions;
  for (const fs::directory_entry& e :
       fs::directory_iterator(std::string(FISHSHOP_SOURCE_DIR) + "/fuzz/corpus/fuzz_session"))
    sessions.emplace_back(e.path().filename().string(), file(e.path().string()));
  // A directory iterator gives no fixed order; sorting by name makes the sessions run in the same
  // order everywhere.
  std::sort(sessions.begin(), sessions.end());
  return sessions;
}

// Every committed seed of the session fuzzer, as it is (some carry a fault).
TEST(SessionParity, CommittedSessionsEndTheSameOnBothFolders) {
  auto sessions = committed_sessions();
  // Guards against a corpus folder that is nearly empty, where the loop below would pass having
  // compared next to nothing.
  ASSERT_GT(sessions.size(), 10u);
  for (const auto& [name, text] : sessions) {
    shop_session::Fault fault;
    std::string_view input = shop_session::split_fault(text, fault);
    expect_same_end(std::string(input), fault, name);
  }
}

// A session that saves a single file and a pair, with each step of its file
// calls failed in turn (once, and for good), on both folders.
TEST(SessionParity, EveryFailedStepEndsTheSameOnBothFolders) {
  // A feed (one file), then an order that takes the waiting specimen 3 (a
  // pair), then the orders listed.
  const std::string input = "22Корм\n261\n2\n160";
  // A run without a fault, whose trace gives the number of steps to fail. It is done in memory
  // alone, as its calls are the same on both sides if parity holds.
  SessionRecord clean = in_memory(input, {});
  ASSERT_EQ(clean.end.failures, 0);
  ASSERT_EQ(clean.end.err, "");
  const long steps = static_cast<long>(clean.end.trace.size());
  // These two checks keep the input honest: were it to stop saving, or to save without a journal,
  // the loop would still pass but no longer cover the steps it is meant for.
  ASSERT_GT(steps, 20) << clean.end.out;
  ASSERT_NE(shop_session::trace_text(clean.end.trace).find("journal"), std::string::npos);
  // Steps count from 1, since 0 stands for no fault. Up to the chosen step the session runs as the
  // clean one did, so every step within the trace is reached.
  for (long step = 1; step <= steps; ++step) {
    for (bool lasting : {false, true}) {
      // The error alternates with the step: 1 fails with EIO, 2 with ENOSPC, 3 with EIO again.
      // Each step sees just one of the two.
      shop_session::Fault fault{step, lasting, step % 2 == 0 ? ENOSPC : EIO};
      // At least one injected failure is demanded, or a fault that never struck would pass as two
      // clean sessions that agree.
      EXPECT_GT(expect_same_end(input, fault,
                                "step " + std::to_string(step) + (lasting ? " and on" : " alone")),
                0);
    }
  }
}

// The tools reach the shop's folder and the backup's target only through
// the seam, so that they act in a folder in memory as on a real one: a
// target that holds a table file there is refused and left as it is.
TEST(SessionParity, BackupSeesATargetInMemory) {
  MemorySeam memory;
  ASSERT_TRUE(shop_session::put_small_shop(memory));
  memory.put_file("copy/order", "0\n");
  std::string out, err;
  Console console = string_console("", &out, &err);
  int status;
  {
    // run_backup takes no seam as an argument, so it is put in place from outside, and only for
    // this block.
    FileSeamOverride over(memory);
    status = run_backup(console, "db", "copy");
  }
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("copy"), std::string::npos) << err;
  // The whole listing is compared, so a file added beside the old one would fail the test just as
  // a changed one would.
  EXPECT_EQ(memory.listing("copy"), (std::map<std::string, std::string>{{"order", "0\n"}}));
}

// Reads and writes cut short (every one, from the start on) change nothing
// a session ends with: the program asks again for the rest.
TEST(SessionParity, ReadsAndWritesCutShortEndAsWholeOnes) {
  const std::string input = "22Корм\n261\n2\n160";  // a feed, an order that sells, the orders
  const SessionRecord whole = in_memory(input, {});
  ASSERT_EQ(whole.end.err, "");
  MemorySeam memory;
  ASSERT_TRUE(shop_session::put_small_shop(memory));
  FaultySeam cut;
  cut.under = &memory;
  // Makes the seam hand over less than was asked for, on top of the folder in memory; no call is
  // made to fail.
  cut.all_short = true;
  const shop_session::End end = shop_session::run(cut, input, {});
  // Proves that calls were really cut; the check after it, that none was counted as a failure.
  EXPECT_GT(cut.shortened, 10);
  EXPECT_EQ(cut.failures, 0);
  EXPECT_EQ(end.out, whole.end.out);
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(shown(memory.listing(".")), whole.files);
}

// A power cut undoes what was not synced, and only that. Each case runs its
// calls on db/ (holding "a" with "old", all durable), then cuts the power
// twice over, on copies: undoing every change it may, and none.
TEST(PowerCut, WhatWasSyncedSurvivesAndWhatWasNotMayVanish) {
  using Listing = std::map<std::string, std::string>;
  struct Calls {
    MemorySeam& m;
    // The descriptor of db/, through which all names are given. It is left open on purpose up to
    // the cut.
    int dir;
    // Syncs at most the content, never the folder. A case that wants the name to last has to call
    // sync_folder itself.
    void put(const char* name, const char* text, bool sync) {
      int fd = m.create(dir, name, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(m.write(fd, text, std::strlen(text)), static_cast<long>(std::strlen(text)));
      if (sync) {
        ASSERT_EQ(m.sync(fd), 0);
      }
      ASSERT_EQ(m.close(fd), 0);
    }
  };
  struct Case {
    const char* what;
    std::function<void(Calls&)> calls;
    // Content and name are made durable separately: sync keeps what a file holds, sync_folder
    // keeps which names exist. With only the first, b vanishes altogether; with only the second, b
    // stays but is empty.
    Listing at_worst;  // after a cut that undoes all it may
  };
  const Case cases[] = {
      {"a file written, synced, its folder synced",
       [](Calls& c) { c.put("b", "new", true); ASSERT_EQ(c.m.sync_folder(c.dir), 0); },
       {{"a", "old"}, {"b", "new"}}},
      {"a file never synced, nor its folder", [](Calls& c) { c.put("b", "new", false); },
       {{"a", "old"}}},
      {"a file synced in a folder not synced", [](Calls& c) { c.put("b", "new", true); },
       {{"a", "old"}}},
      {"a folder synced over a file that was not",
       [](Calls& c) { c.put("b", "new", false); ASSERT_EQ(c.m.sync_folder(c.dir), 0); },
       {{"a", "old"}, {"b", ""}}},
      {"a replace by rename, the folder not synced",
       [](Calls& c) {
         // Neither the new name nor the rename has been synced, so the cut takes both back: a
         // holds "old" again and no a.new is left over.
         c.put("a.new", "new", true);
         ASSERT_EQ(c.m.rename(c.dir, "a.new", c.dir, "a"), 0);
       },
       {{"a", "old"}}},
      {"a replace by rename after a folder sync, and a file after it",
       [](Calls& c) {
         c.put("a.new", "new", true);
         ASSERT_EQ(c.m.rename(c.dir, "a.new", c.dir, "a"), 0);
         ASSERT_EQ(c.m.sync_folder(c.dir), 0);
         // Comes after the folder sync, so its name is not covered by it: the content was synced,
         // yet the file is gone at worst, while the rename before it holds.
         c.put("later", "x", true);
       },
       {{"a", "new"}}},
      {"a removal, the folder not synced", [](Calls& c) { ASSERT_EQ(c.m.unlink(c.dir, "a"), 0); },
       {{"a", "old"}}},
      {"a file changed in place and synced, then changed again",
       [](Calls& c) {
         // The descriptor stays open across both syncs. The first write is durable in content and
         // name, the second in neither sense of content: at worst b holds "one", and with nothing
         // undone "one+two".
         int fd = c.m.create(c.dir, "b", 0644);
         ASSERT_EQ(c.m.write(fd, "one", 3), 3);
         ASSERT_EQ(c.m.sync(fd), 0);
         ASSERT_EQ(c.m.sync_folder(c.dir), 0);
         ASSERT_EQ(c.m.write(fd, "+two", 4), 4);
         ASSERT_EQ(c.m.close(fd), 0);
       },
       {{"a", "old"}, {"b", "one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool undo : {true, false}) {
      MemorySeam m;
      m.put_file("db/a", "old");
      // What put_file lays down counts as durable from the start, so all that is pending later
      // comes from the case's own calls.
      EXPECT_EQ(m.changes_not_durable(), 0);
      Calls calls{m, m.open_folder(AT_FDCWD, "db")};
      ASSERT_GE(calls.dir, 0);
      c.calls(calls);
      // Taken before the cut, as this is what must still be there when nothing is undone.
      const Listing now = m.listing("db");
      const int pending = m.changes_not_durable();
      int asked = 0;
      // The seam asks the callback about each change it might undo and returns how often it asked;
      // the callback's answer is the same for all of them.
      EXPECT_EQ(m.power_cut([&] { ++asked; return undo; }), asked);
      // A file in a folder whose names went back is not asked about.
      if (undo) EXPECT_LE(asked, pending);
      else EXPECT_EQ(asked, pending);
      EXPECT_EQ(m.listing("db"), undo ? c.at_worst : now);
      // The test never closes db/ itself, so this also shows that the cut drops every open
      // descriptor, as the end of a machine would.
      EXPECT_EQ(m.open_descriptors(), 0u);
      // What stands after the cut is durable: a second cut changes nothing.
      EXPECT_EQ(m.changes_not_durable(), 0);
      // Told to undo everything, it must find nothing to ask about.
      EXPECT_EQ(m.power_cut([] { return true; }), 0);
      EXPECT_EQ(m.listing("db"), undo ? c.at_worst : now);
    }
  }
}

// The fault header of a fuzz input.
TEST(SessionParity, FaultHeaderOfAnInput) {
  using namespace std::string_literals;
  // Inputs are std::string and not plain literals because some hold zero bytes, at which a
  // conversion from a C string would stop.
  struct Case {
    std::string input;
    long step;
    bool lasting;
    int err;
    std::string rest;
    // Zero stands for no second fault, so the cases with one fault or none leave it out.
    long second_step = 0;
  };
  const Case cases[] = {
      {"1\n1\n0\n", 0, false, 0, "1\n1\n0\n"},
      {std::string("\xF0\x00\x00" "0\n", 5), 1, false, EIO, "0\n"},
      {"\xF9\x05\x01" "0\n", 262, true, ENOSPC, "0\n"},
      {"\xFF\xFF\xFF", 4096, true, EMFILE, ""},
      {"\xF0\x01", 0, false, 0, "\xF0\x01"},  // too short to carry one
      {"\xE1\x02\x00\x00" "0"s, 3, false, ENOSPC, "0", 4},
      {"\xEF\x00\x10\xFF"s, 1, false, EMFILE, "", 257},
      {"\xE0\x00\x00"s, 0, false, 0, "\xE0\x00\x00"s},  // too short to carry two
      {"\xDF\x00\x00\x00"s, 0, false, 0, "\xDF\x00\x00\x00"s},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so nothing carries over from an earlier header.
    shop_session::Fault fault;
    std::string_view rest = shop_session::split_fault(c.input, fault);
    EXPECT_EQ(fault.step, c.step) << c.input;
    EXPECT_EQ(fault.lasting, c.lasting) << c.input;
    EXPECT_EQ(fault.err, c.err) << c.input;
    // An input without a complete header has to come back whole, with its first bytes still in
    // place and the fault left at step 0.
    EXPECT_EQ(rest, c.rest) << c.input;
    EXPECT_EQ(fault.second_step, c.second_step) << c.input;
  }
}

}  // namespace
