// A shop on a full disk, through the real binary: an order entry whose pair
// save fails for want of space is undone, so that after space comes back and
// more entries are made, orders and sold fish still pair one to one, in the
// listings, on disk and at the next start. The disk is a small tmpfs mounted
// as the shop's folder, which needs root and permission to mount.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/records.h"
#include "tests/binary_session.h"
#include "tests/small_mount.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// Writes to `path` until the file system refuses another byte.
void fill_up(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string block(4096, 'x');
  size_t piece = block.size();
  for (int guard = 0; guard < 100000 && piece > 0; ++guard) {
    if (::write(fd, block.data(), piece) < 0) {
      ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
      piece /= 2;
    }
  }
  ::close(fd);
}

// The rows of a listing with `fields` numbers each.
std::vector<std::vector<int>> rows_of(const std::string& listing, size_t fields) {
  std::vector<std::vector<int>> rows;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.find_first_not_of("-0123456789\t") != std::string::npos) continue;
    std::vector<int> row;
    std::istringstream values(line);
    for (std::string v; std::getline(values, v, '\t');) row.push_back(std::stoi(v));
    if (row.size() == fields) rows.push_back(row);
  }
  return rows;
}

// Specimen rows {id, fish, aquarium, weight, length, sold to}, order rows
// {id, fish, client, specimen}. Every executed order's specimen is of its
// species and sold to its client, and every sold specimen is named by one order.
std::string pairing_fault(const std::vector<std::vector<int>>& specimen_rows,
                          const std::vector<std::vector<int>>& order_rows) {
  for (const auto& o : order_rows) {
    if (o[3] == 0) continue;
    int found = 0;
    for (const auto& s : specimen_rows)
      if (s[0] == o[3] && s[1] == o[1] && s[5] == o[2]) ++found;
    if (found != 1) return "order " + std::to_string(o[0]) + ": its fish is not sold to its client";
  }
  for (const auto& s : specimen_rows) {
    if (s[5] == 0) continue;
    int named = 0;
    for (const auto& o : order_rows) named += o[3] == s[0];
    if (named != 1) return "fish " + std::to_string(s[0]) + " is sold by " + std::to_string(named) + " orders";
  }
  return "";
}

TEST(FullDisk, OrderWhoseSaveFailsIsUndoneAndOrdersAndSoldFishStayPaired) {
  TempFolder tmp;
  SmallMount db("db", "256k");
  if (!db.mounted()) GTEST_SKIP() << db.why();

  // Guppies in aquarium 1: fish 1 sold to client 1 by order 1, fish 2 unsold.
  write_db("1\n1\nA\n2\n", "1\n1\nF\n", "1\n1\nG\n1\n2\n", "2\n1\n1\n1\n5\n5\n1\n2\n1\n1\n6\n6\n0\n",
           "2\n1\nC\n2\nD\n", "1\n1\n1\n1\n1\n");
  BinarySession session;
  ASSERT_TRUE(session.wait_for(menu_prompt(), 0)) << session.err();
  ASSERT_EQ(session.err(), "");

  fill_up("db/filler");
  if (HasFatalFailure()) return;
  std::string failed = act(session, "262\n1\n").out;
  EXPECT_NE(failed.find(not_written("db/order")), std::string::npos) << failed;
  EXPECT_NE(failed.find(not_written("db/speciment") + NOT_ADDED),
            std::string::npos)
      << failed;
  fs::remove("db/filler");

  // A guppy arrives (nobody waits for one now), then client 2 orders again.
  std::string arrived = act(session, "241\n1\n7\n7\n").out;
  EXPECT_EQ(arrived.find("Отправлено сообщение"), std::string::npos) << arrived;
  act(session, "262\n1\n");
  std::vector<std::vector<int>> listed_specimens = rows_of(act(session, "14").out, 6);
  std::vector<std::vector<int>> listed_orders = rows_of(act(session, "16").out, 4);
  session.send("0");
  EXPECT_EQ(session.finish(), 0) << session.err();

  const std::vector<std::vector<int>> specimens_expected = {
      {1, 1, 1, 5, 5, 1}, {2, 1, 1, 6, 6, 2}, {3, 1, 1, 7, 7, 0}};
  const std::vector<std::vector<int>> orders_expected = {{1, 1, 1, 1}, {2, 1, 2, 2}};
  EXPECT_EQ(listed_specimens, specimens_expected);
  EXPECT_EQ(listed_orders, orders_expected);
  EXPECT_EQ(pairing_fault(listed_specimens, listed_orders), "");

  clear_all_tables();
  load_db();
  std::vector<std::vector<int>> stored_specimens, stored_orders;
  for (const Specimen& s : specimens.items)
    stored_specimens.push_back({s.id, s.fish_id, s.aquarium_id, s.weigth, s.length, s.is_sold});
  for (const Order& o : orders.items) stored_orders.push_back({o.id, o.fish_id, o.client_id, o.is_exicuted});
  EXPECT_EQ(stored_specimens, specimens_expected);
  EXPECT_EQ(stored_orders, orders_expected);
  EXPECT_EQ(pairing_fault(stored_specimens, stored_orders), "");

  RunResult again = run_binary("0");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
}

}  // namespace
