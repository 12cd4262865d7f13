// A whole shop day through the real binary: catalogue, stocking under the
// predatory/non-predatory rule, orders allocated and waiting, arrival notices,
// both reports, then a restart that shows the same data. Every step's input
// stands beside the exact text the operator sees for it; the six files are
// compared byte for byte at the end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {


// The tables as the pick lists show them at the moments they are shown.
const std::string AQUARIUMS_UNTYPED =
    AQUARIUM_HEADER + "1\tМорской риф\t0\n2\tАмазонка\t0\n3\tКарантин\t0\n";
const std::string AQUARIUMS_REEF_TYPED =
    AQUARIUM_HEADER + "1\tМорской риф\t1\n2\tАмазонка\t0\n3\tКарантин\t0\n";
const std::string AQUARIUMS_BOTH_TYPED =
    AQUARIUM_HEADER + "1\tМорской риф\t1\n2\tАмазонка\t2\n3\tКарантин\t0\n";
const std::string FEEDS = FEED_HEADER + "1\tМотыль\n2\tСухой корм\n";
const std::string FISHES = FISH_HEADER + "1\tПиранья\t1\t1\n2\tГуппи\t2\t2\n3\tНеон\t2\t2\n";
const std::string CLIENTS = CLIENT_HEADER + "1\tИванов Иван Иванович\n2\tПетрова Анна Сергеевна\n";

// The dialogues up to the pick lists that differ from step to step.
const std::string ASK_FEED_AND_TYPE = ASK_FEED + ASK_TYPE;
const std::string SPECIMEN_ASKED = ADD_SPECIMEN + FISHES + ASK_FISH;
const std::string ASK_SIZE = ASK_WEIGHT + ASK_LENGTH;
const std::string ORDER_ASKED = ADD_ORDER + CLIENTS + ASK_CLIENT + FISHES + ASK_FISH;

// One thing the operator does: the keys and lines typed, and everything the
// program writes in answer up to the menu that follows.
struct Step {
  std::string input;
  std::string shown;
};

std::string input_of(const std::vector<Step>& steps) {
  std::string all;
  for (const Step& s : steps) all += s.input;
  return all;
}

// The whole transcript: the first menu, then each step's text and the menu
// after it; the last step (0) ends without another menu.
std::string transcript_of(const std::vector<Step>& steps) {
  std::string all = MAIN_MENU;
  for (size_t i = 0; i + 1 < steps.size(); ++i) all += steps[i].shown + MAIN_MENU;
  return all;
}

const std::vector<Step> FIRST_DAY = {
    // The catalogue.
    {"21Морской риф\n",
     TABLE_MENU + ADD_AQUARIUM},
    {"21Амазонка\n",
     TABLE_MENU + ADD_AQUARIUM},
    {"21Карантин\n",
     TABLE_MENU + ADD_AQUARIUM},
    {"22Мотыль\n", TABLE_MENU + ADD_FEED},
    {"22Сухой корм\n",
     TABLE_MENU + ADD_FEED},
    {"23Пиранья\n1\n1\n", TABLE_MENU + ADD_FISH + FEEDS + ASK_FEED_AND_TYPE},
    {"23Гуппи\n2\n2\n", TABLE_MENU + ADD_FISH + FEEDS + ASK_FEED_AND_TYPE},
    {"23Неон\n2\n2\n", TABLE_MENU + ADD_FISH + FEEDS + ASK_FEED_AND_TYPE},
    // A fish type that is neither 1 nor 2; this refusal has no line end.
    {"23Сом\n1\n3\n", TABLE_MENU + ADD_FISH + FEEDS + ASK_FEED_AND_TYPE + BAD_TYPE},
    {"25Иванов Иван Иванович\n",
     TABLE_MENU + ADD_CLIENT},
    {"25Петрова Анна Сергеевна\n",
     TABLE_MENU + ADD_CLIENT},
    // Petrova orders a neon before there is one: order 1 waits.
    {"262\n3\n", TABLE_MENU + ORDER_ASKED},
    // A piranha types the reef predatory; a guppy may not join it.
    {"241\n1\n500\n30\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_UNTYPED + ASK_AQUARIUM + ASK_SIZE},
    {"242\n1\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_REEF_TYPED + ASK_AQUARIUM + TYPES_DIFFER},
    // A refused weight leaves the quarantine tank untyped.
    {"241\n3\n-5\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_REEF_TYPED + ASK_AQUARIUM + ASK_WEIGHT +
                         BAD_WEIGHT},
    {"241\n3\n5\n0\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_REEF_TYPED + ASK_AQUARIUM + ASK_SIZE +
                           BAD_LENGTH},
    // A guppy types the Amazon tank non-predatory; the first neon brings a notice.
    {"242\n2\n3\n4\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_REEF_TYPED + ASK_AQUARIUM + ASK_SIZE},
    {"243\n2\n1\n2\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_BOTH_TYPED + ASK_AQUARIUM + ASK_SIZE +
                           notice("Петрова Анна Сергеевна")},
    {"242\n2\n4\n5\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_BOTH_TYPED + ASK_AQUARIUM + ASK_SIZE},
    // Guppies 2 and 4 go to orders 2 and 3; order 4 waits; the piranha is sold.
    {"261\n2\n", TABLE_MENU + ORDER_ASKED},
    {"262\n2\n", TABLE_MENU + ORDER_ASKED},
    {"261\n2\n", TABLE_MENU + ORDER_ASKED},
    {"261\n1\n", TABLE_MENU + ORDER_ASKED},
    // A new guppy: notice for the waiting order 4 only; a new neon: for order 1 again.
    {"242\n2\n6\n7\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_BOTH_TYPED + ASK_AQUARIUM + ASK_SIZE +
                           notice("Иванов Иван Иванович")},
    {"243\n2\n1\n1\n", TABLE_MENU + SPECIMEN_ASKED + AQUARIUMS_BOTH_TYPED + ASK_AQUARIUM + ASK_SIZE +
                           notice("Петрова Анна Сергеевна")},
    // Stock of the Amazon tank: the unsold neons and the new guppy.
    {"32\n", AQUARIUMS_BOTH_TYPED + SPECIMEN_HEADER + "3\t3\t2\t1\t2\t0\n5\t2\t2\t6\t7\t0\n6\t3\t2\t1\t1\t0\n"},
    // The reef's only fish is sold; aquarium 9 does not exist.
    {"31\n", AQUARIUMS_BOTH_TYPED + SPECIMEN_HEADER},
    {"39\n", AQUARIUMS_BOTH_TYPED},
    // Guppy has three orders; piranha and neon one each, in fish-table order.
    {"4", "\n1\tГуппи (3)\n2\tПиранья (1)\n3\tНеон (1)\n"},
    {"0", ""},
};

const std::vector<Step> NEXT_MORNING = {
    {"11", TABLE_MENU + AQUARIUMS_BOTH_TYPED},
    {"12", TABLE_MENU + FEEDS},
    {"13", TABLE_MENU + FISHES},
    {"14", TABLE_MENU + SPECIMEN_HEADER +
               "1\t1\t1\t500\t30\t1\n2\t2\t2\t3\t4\t1\n3\t3\t2\t1\t2\t0\n"
               "4\t2\t2\t4\t5\t2\n5\t2\t2\t6\t7\t0\n6\t3\t2\t1\t1\t0\n"},
    {"15", TABLE_MENU + CLIENTS},
    {"16", TABLE_MENU + ORDER_HEADER +
                        "1\t3\t2\t0\n2\t2\t1\t2\n3\t2\t2\t4\n4\t2\t1\t0\n5\t1\t1\t1\n"},
    {"32\n", AQUARIUMS_BOTH_TYPED + SPECIMEN_HEADER + "3\t3\t2\t1\t2\t0\n5\t2\t2\t6\t7\t0\n6\t3\t2\t1\t1\t0\n"},
    {"4", "\n1\tГуппи (3)\n2\tПиранья (1)\n3\tНеон (1)\n"},
    {"0", ""},
};

// The six files after the day, in code page 866.
struct ExpectedFile {
  const char* path;
  std::string bytes;
};

std::vector<ExpectedFile> expected_files() {
  return {
      {"db/aquarium", "3\n1\n" + cp("Морской риф") + "\n1\n2\n" + cp("Амазонка") + "\n2\n3\n" +
                          cp("Карантин") + "\n0\n"},
      {"db/feed", "2\n1\n" + cp("Мотыль") + "\n2\n" + cp("Сухой корм") + "\n"},
      {"db/fish", "3\n1\n" + cp("Пиранья") + "\n1\n1\n2\n" + cp("Гуппи") + "\n2\n2\n3\n" +
                      cp("Неон") + "\n2\n2\n"},
      {"db/speciment",
       "6\n"
       "1\n1\n1\n500\n30\n1\n"
       "2\n2\n2\n3\n4\n1\n"
       "3\n3\n2\n1\n2\n0\n"
       "4\n2\n2\n4\n5\n2\n"
       "5\n2\n2\n6\n7\n0\n"
       "6\n3\n2\n1\n1\n0\n"},
      {"db/client", "2\n1\n" + cp("Иванов Иван Иванович") + "\n2\n" + cp("Петрова Анна Сергеевна") +
                        "\n"},
      {"db/order",
       "5\n"
       "1\n3\n2\n0\n"
       "2\n2\n1\n2\n"
       "3\n2\n2\n4\n"
       "4\n2\n1\n0\n"
       "5\n1\n1\n1\n"},
  };
}

void expect_files(const char* when) {
  SCOPED_TRACE(when);
  for (const ExpectedFile& f : expected_files()) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(file(f.path), f.bytes);
  }
}

TEST(ShopDay, WholeDayAndRestartMatchTheTranscriptAndFiles) {
  TempFolder folder;
  write_db("", "", "", "", "", "");

  RunResult day = run_binary(input_of(FIRST_DAY));
  EXPECT_EQ(day.out, transcript_of(FIRST_DAY));
  EXPECT_EQ(day.err, "");
  EXPECT_EQ(day.status, 0);
  expect_files("after the day");

  RunResult morning = run_binary(input_of(NEXT_MORNING));
  EXPECT_EQ(morning.out, transcript_of(NEXT_MORNING));
  EXPECT_EQ(morning.err, "");
  EXPECT_EQ(morning.status, 0);
  expect_files("after the restart");
}

}  // namespace
