/*
 * Checks a record field by field against the rules it must keep on its own, and compares two lists
 * of problems found in a shop. Both record checks go through the same per-field test: one only
 * answers whether all fields pass, the other lists each failing field with its rule. Texts go to a
 * byte scan that takes sixteen bytes at a time where SSE2 is present. Problems are ordered and
 * matched by one key made of all their fields, which lets the two lists be paired in a single walk
 * after sorting.
 */
#include "storage/rules/rule_book.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Which rule field I keeps on its own: every text the text rule, and the
// fields below theirs.
template <typename Record, size_t I>
Rule field_rule(const Record& r) {
  constexpr Field<Record> f = FIELDS<Record>[I];
  if constexpr (f.kind == FieldKind::TEXT) {
    return text_rule(text_of(r.*(f.text)));
  } else {
    const int32_t v = r.*(f.integer);
    // The record type must be settled before the member is compared: pointers to members of
    // unrelated classes do not compare, so the inner test would not compile for another record.
    if constexpr (std::is_same_v<Record, Aquarium>) {
      if constexpr (f.integer == &Aquarium::type) return aquarium_type_ok(v) ? Rule::NONE : Rule::AQUARIUM_TYPE;
    } else if constexpr (std::is_same_v<Record, Fish>) {
      if constexpr (f.integer == &Fish::type) return fish_type_ok(v) ? Rule::NONE : Rule::FISH_TYPE;
    } else if constexpr (std::is_same_v<Record, Specimen>) {
      if constexpr (f.integer == &Specimen::weigth) return size_ok(v) ? Rule::NONE : Rule::WEIGHT;
      if constexpr (f.integer == &Specimen::length) return size_ok(v) ? Rule::NONE : Rule::LENGTH;
    }
    // Integer fields without a rule of their own, such as ids and references, pass here.
    return Rule::NONE;
  }
}

}  // namespace

template <typename Record>
bool keeps_own_rules(const Record& r) {
  return visit_fields<Record>([&](auto i) { return field_rule<Record, i>(r) == Rule::NONE; });
}

Rule text_rule(std::string_view text) {
  const char* const p = text.data();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: below 0x20 (unsigned) but a tab, or 0x7f.
  const __m128i below_space = _mm_set1_epi8(0x1f), tab = _mm_set1_epi8('\t'),
                del = _mm_set1_epi8(0x7f);
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // The unsigned minimum equals the byte only when it is at most 0x1f: 0x41 becomes 0x1f and
    // differs, 0x09 stays and is then masked out as a tab. Bytes from 0x80 up are not taken for
    // control bytes, as a signed compare would do.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(b, below_space), b);
    any = _mm_or_si128(any, _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(b, tab), control),
                                         _mm_cmpeq_epi8(b, del)));
  }
  if (_mm_movemask_epi8(any) != 0) return Rule::TEXT_CONTROL;
#endif
  // Takes what the blocks left, or the whole text without SSE2: of 40 bytes, the last 8.
  for (; i < text.size(); ++i)
    if (is_control_byte(p[i])) return Rule::TEXT_CONTROL;
  // Tested last, so a text that breaks both rules is reported as TEXT_CONTROL.
  if (text.size() > static_cast<size_t>(MAX_TEXT)) return Rule::TEXT_TOO_LONG;
  return Rule::NONE;
}

template <typename Record>
std::vector<FieldFault> own_faults(const Record& r) {
  std::vector<FieldFault> faults;
  visit_fields<Record>([&](auto i) {
    if (Rule rule = field_rule<Record, i>(r); rule != Rule::NONE) faults.push_back({i, rule});
    return true;
  });
  return faults;
}

// The header only declares these templates, so a new record type needs a line in both lists or its
// callers will not link.
template std::vector<FieldFault> own_faults(const Aquarium&);
template std::vector<FieldFault> own_faults(const Feed&);
template std::vector<FieldFault> own_faults(const Fish&);
template std::vector<FieldFault> own_faults(const Specimen&);
template std::vector<FieldFault> own_faults(const Client&);
template std::vector<FieldFault> own_faults(const Order&);
template bool keeps_own_rules(const Aquarium&);
template bool keeps_own_rules(const Feed&);
template bool keeps_own_rules(const Fish&);
template bool keeps_own_rules(const Specimen&);
template bool keeps_own_rules(const Client&);
template bool keeps_own_rules(const Order&);

Problem make_problem(Rule rule, TableId table, std::initializer_list<int64_t> values, int32_t field) {
  Problem p;
  p.rule = rule;
  p.table = table;
  p.field = field;
  size_t i = 0;
  // At most five numbers fit; slots not given stay 0, so {7, 3} is stored as 7, 3, 0, 0, 0.
  for (int64_t v : values) p.values[i++] = v;
  return p;
}

bool Problem::operator==(const Problem& o) const {
  return rule == o.rule && table == o.table && field == o.field &&
         std::equal(std::begin(values), std::end(values), std::begin(o.values));
}

namespace {

// Must cover the same fields as operator==, since the matching below treats equal keys as the same
// problem.
auto key_of(const Problem& p) {
  return std::tuple(p.rule, p.table, p.field, p.values[0], p.values[1], p.values[2], p.values[3],
                    p.values[4]);
}

bool before_in_key(const Problem& a, const Problem& b) { return key_of(a) < key_of(b); }

}  // namespace

ProblemSplit split_problems(std::vector<Problem> before, const std::vector<Problem>& after) {
  std::sort(before.begin(), before.end(), before_in_key);
  std::vector<size_t> order(after.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so among equal problems the earliest in `after` are matched first: with one X before
  // and X at 0 and 3 after, 0 is staying and 3 is brought.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return before_in_key(after[a], after[b]); });
  // Walked side by side: each problem of `after` takes one equal problem
  // of `before`, while there is one left.
  std::vector<bool> had(after.size(), false);
  size_t k = 0;
  for (size_t i : order) {
    while (k < before.size() && before_in_key(before[k], after[i])) ++k;
    if (k < before.size() && key_of(before[k]) == key_of(after[i])) {
      had[i] = true;
      // Uses up the matched problem, so that it cannot account for a second one.
      ++k;
    }
  }
  ProblemSplit split;
  // Goes by position rather than by `order`, which keeps both lists in the order of `after`.
  for (size_t i = 0; i < after.size(); ++i)
    (had[i] ? split.staying : split.brought).push_back(after[i]);
  return split;
}
