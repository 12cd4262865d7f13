/*
 * Checks how a Table issues ids, finds records and grows. Adding a record with id 0 gives it
 * last_id + 1, while any other id is kept as it is and can only raise last_id. Lookups go by id
 * and give the first match in order of adding.
 */
#include <gtest/gtest.h>

#include "storage/records.h"
#include "tests/record_makers.h"

namespace {

TEST(Table, IssuesIdsFromOneAndFollowsAcceptedIds) {
  Table<Feed> t;
  t.add(feed(0));
  t.add(feed(0));
  EXPECT_EQ(t.items[0].id, 1);
  EXPECT_EQ(t.items[1].id, 2);

  Table<Feed> u;
  // The 0 becomes 4, one above the 3 before it; the 2 is then kept and leaves last_id at 4.
  for (int32_t id : {3, 0, 2}) u.add(feed(id));
  ASSERT_EQ(u.count(), 3);
  EXPECT_EQ(u.items[0].id, 3);
  EXPECT_EQ(u.items[1].id, 4);
  EXPECT_EQ(u.items[2].id, 2);
  EXPECT_EQ(u.last_id, 4);
  u.add(feed(0));
  EXPECT_EQ(u.items[3].id, 5);
}

TEST(Table, DuplicateIdsAreKeptAndFindGivesTheFirst) {
  Table<Feed> t;
  Feed a = feed(0);
  a.name[0] = 'a';
  // Collides with a, whose id 0 becomes 1 when added.
  Feed b = feed(1);
  b.name[0] = 'b';
  t.add(a);
  t.add(b);
  ASSERT_EQ(t.count(), 2);
  ASSERT_NE(t.find(1), nullptr);
  EXPECT_EQ(t.find(1)->name[0], 'a');
  EXPECT_EQ(t.find(1), &t.items[0]);
}

TEST(Table, EmptyTableFindsNothingAndIdZeroNeverExists) {
  Table<Order> t;
  EXPECT_EQ(t.find(1), nullptr);
  EXPECT_FALSE(t.exists(0));
  t.add(Order{});
  EXPECT_FALSE(t.exists(0));
  EXPECT_TRUE(t.exists(1));
}

TEST(Table, GrowsPastTheReservedCapacity) {
  Table<Specimen> t;
  for (int i = 0; i < 3 * TABLE_CAPACITY; ++i) t.add(Specimen{});
  EXPECT_EQ(t.count(), 3 * TABLE_CAPACITY);
  EXPECT_EQ(t.items.back().id, 3 * TABLE_CAPACITY);
  EXPECT_TRUE(t.exists(TABLE_CAPACITY + 1));
}

TEST(Table, CannotIssueAnIdPastTheLargest) {
  Table<Client> t;
  Client c;
  c.id = MAX_ID;
  t.add(c);
  EXPECT_FALSE(t.can_issue_id());
  Client d;
  d.id = -5;
  t.add(d);  // an explicit id is still accepted
  EXPECT_EQ(t.count(), 2);
}

}  // namespace
