// Whole console sessions over a small shop, run in-process against any file
// seam: the session fuzzer runs them in memory, and a test runs the same ones
// on a real folder and in memory and compares what they end with.
//
// A session may carry a disk fault: the seam's calls made by the menu loop
// are counted from 1 and the chosen step fails with the chosen errno (or, for
// a lasting fault, that step and every later one), so that the failure paths
// of the saves are searched as well as the dialogues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/menus/main_loop.h"
#include "storage/records.h"
#include "storage/disk/file_seam.h"
#include "storage/text/history_text.h"
#include "testing/faulty_seam.h"
#include "testing/memory_seam.h"

namespace shop_session {

struct Fault {
  long step = 0;         // 0: none
  bool lasting = false;  // the disk stays failed from the step on
  int err = 0;
  long second_step = 0;  // another step that fails alone, after `step`; 0: none
};

// An input that starts with a byte from 0xF0 on carries a fault in its first
// three bytes: the first's low three bits choose the errno, its bit 3 a
// lasting fault, the next two the step (1 to 4096). One that starts with a
// byte from 0xE0 to 0xEF carries two single faults in four: the errno and
// the step as above, and the fourth byte how many calls later (1 to 256) the
// second fails. Returns the session text that follows; any other input is
// all session and no fault.
std::string_view split_fault(std::string_view input, Fault& fault);

// The six table files of the small shop (name in db/, text): a typed aquarium
// of each type and an empty one, a sold specimen with its executed order, an
// order waiting for a species with no specimen yet, and feeds with one id
// left to issue. They are exactly what a save of their tables writes.
const std::vector<std::pair<std::string, std::string>>& small_shop();

// Writes the small shop into db/ of the working folder through `seam`,
// synced. Returns true iff every file was written.
bool put_small_shop(FileSeam& seam);

// A shop that keeps every rule, decoded from `bytes` (any bytes; those
// missing count as zero): up to four aquariums, three feeds, four species,
// six specimens, three clients and five orders, each executed by the first
// unsold specimen of its species or waiting, with ids that skip the ones of
// records an edit removed, and kept ids above a table's last record.
ShopTables shop_of_bytes(std::string_view bytes);

// Writes `tables` into db/ of the working folder through `seam` (making
// db/ if missing) as a save writes them: the six table files and the file
// of kept ids. Returns true iff all was written.
bool put_shop(FileSeam& seam, const ShopTables& tables);

// A start of the shop in db/ through `seam`, as the program's: true iff it
// opened, `tables` then holding it; else `error` says why. The folder is
// closed again before it returns.
bool start_shop(FileSeam& seam, ShopTables& tables, std::string& error);

// The names in db/ other than the files a save writes and the copies an
// edit keeps beside the tables, one a line ("" when there are none).
std::string strays_in_db(const MemorySeam& disk);

// A fault for a tool whose clean run made `steps` calls, chosen by `seed`:
// one of those calls fails, or every call from it on, with an errno a disk
// gives; one seed in eight chooses a step past the end, so that the run is
// clean. `cut_short` tells whether the reads and writes are cut short too.
Fault fault_of_seed(uint64_t seed, long steps, bool& cut_short);
// Puts the fault on `seam`.
void arm(FaultySeam& seam, const Fault& fault);
// Puts the fault of `seed` (fault_of_seed, over `steps` calls) on `seam`,
// which then runs over `disk`, its reads and writes cut short where the
// seed says so; gives the fault.
Fault arm_from_seed(FaultySeam& seam, FileSeam& disk, uint64_t seed, long steps);
// Cuts the power of `disk` for one seed in two, each change not yet
// durable undone or kept by the seed's further bits; true iff it did.
bool power_cut_of_seed(MemorySeam& disk, uint64_t seed);
// The fault and the power cut a run met, for a failed check's message.
std::string fault_said(const Fault& fault, bool power_cut);

struct End {
  bool opened = false;  // the start succeeded (the menu ran only then)
  int status = -1;
  bool answer_missing = false;
  std::string out, err;  // UTF-8, as the operator reads them
  long failures = 0;     // faults the seam injected
  std::vector<FaultySeam::Step> trace;  // the menu loop's calls
};

// Starts the shop in db/ of the working folder through `disk` (as the
// program does, its warnings on the start included) and runs the menu loop
// over `input`, with `fault` on the loop's calls and `watch` told of each
// entry; the shop is closed again afterwards. The global tables hold what
// the session ended with. `on_terminal`: as a person at a terminal sees it
// (Console::on_terminal), with the lines added there. `shared`: as a copy
// that shares the folder with others runs the menus (shop_sync.h), the
// tables read again when changed and each entry applied again at its
// commit.
// The history's lines of a session are stamped SESSION_TIME.
End run(FileSeam& disk, std::string_view input, const Fault& fault,
        const EntryWatch* watch = nullptr, bool on_terminal = false, bool shared = false);
inline constexpr HistoryTime SESSION_TIME{2027, 1, 3, 10, 15, 0, 180};

// The faults injected so far on the menu loop's calls of the session that
// run() is running now (0 when none runs), so that an entry's watch can
// tell an entry whose saves all went through.
long failures_so_far();

// The trace as text, a call a line.
std::string trace_text(const std::vector<FaultySeam::Step>& trace);

}  // namespace shop_session
