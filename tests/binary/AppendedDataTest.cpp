#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "binary/Binary.h"

namespace {

// The creation number a record's block holds.
int Number(const AppendedData* record) {
    int number = 0;
    std::memcpy(&number, record->m_pData, sizeof number);
    return number;
}

// A list of records whose blocks hold their creation numbers, so that a test can tell two
// records with the same identifier apart.
class AppendedList : public ::testing::Test {
protected:
    AppendedData* Add(const char* id) {
        unsigned char* block = new unsigned char[sizeof(int)];
        const int number = m_made++;
        std::memcpy(block, &number, sizeof number);
        AppendedData* record = new AppendedData(id, nullptr, block, static_cast<int32_t>(sizeof number));
        m_list.Append(record);
        return record;
    }
    // The creation numbers of the records, in list order.
    std::vector<int> Order() const {
        std::vector<int> order;
        for (int i = 0; i < m_list.Count(); ++i) order.push_back(Number(m_list.At(i)));
        return order;
    }

    AppendedDataList m_list;
    int m_made = 0;
};

// One step of a script run against a list: '+' appends a record under `id`, '-' removes the
// first record of `id`, '?' expects Find(id) to give the record made `expected`-th (from 0),
// or none for -1.
struct ListStep {
    char m_kind;
    const char* m_id;
    int m_expected;
};

struct ListScript {
    const char* m_name;
    std::vector<ListStep> m_steps;
    std::vector<int> m_order;  // creation numbers left, in list order
};

void PrintTo(const ListScript& script, std::ostream* out) { *out << script.m_name; }

class AppendedListScript : public AppendedList, public ::testing::WithParamInterface<ListScript> {};

TEST_P(AppendedListScript, FindsRemovesAndKeepsOrder) {
    for (const ListStep& step : GetParam().m_steps) {
        if (step.m_kind == '+') Add(step.m_id);
        if (step.m_kind == '-') RemoveAppendedData(m_list, step.m_id);
        if (step.m_kind != '?') continue;
        const AppendedData* found = FindAppendedData(m_list, step.m_id);
        EXPECT_EQ(found ? Number(found) : -1, step.m_expected) << "find \"" << step.m_id << "\"";
    }
    EXPECT_EQ(Order(), GetParam().m_order);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, AppendedListScript,
    ::testing::Values(
        // Only ASCII letters fold: bytes 0x20 apart that are not letters, and bytes >= 0x80
        // that would be letters without their top bit, stay apart.
        ListScript{"OnlyAsciiLettersFold",
                   {{'+', "\xC1", 0}, {'+', "\xE1", 0}, {'+', "[", 0}, {'+', "{", 0}, {'+', "@", 0},
                    {'+', "`", 0}, {'+', "Z", 0}, {'+', "z", 0},
                    {'?', "\xE1", 1}, {'?', "\xC1", 0}, {'?', "{", 3}, {'?', "[", 2}, {'?', "`", 5},
                    {'?', "@", 4}, {'?', "z", 6}, {'?', "Z", 6}, {'?', "\xFA", -1}},
                   {0, 1, 2, 3, 4, 5, 6, 7}},
        // Double-byte characters whose trail bytes differ only in letter case hash alike but
        // are different identifiers, also once one of them is gone.
        ListScript{"DoubleByteTrailsStayApart",
                   {{'+', "\x81" "A", 0}, {'+', "\x81" "a", 0}, {'+', "\x81" "A", 0},
                    {'-', "\x81" "A", 0}, {'?', "\x81" "a", 1}, {'?', "\x81" "A", 2},
                    {'-', "\x81" "a", 0}, {'?', "\x81" "a", -1}, {'?', "\x81" "A", 2}},
                   {2}},
        // Long identifiers mixing double-byte text and letters of both cases.
        ListScript{"LongMixedIdentifiers",
                   {{'+', "\xB0\xA1" "MeshAccessor_Position", 0}, {'+', "\xB0\xA1" "meshaccessor_position", 0},
                    {'+', "\xB0\xA1" "MeshAccessor_Normal", 0}, {'?', "\xB0\xA1" "MESHACCESSOR_POSITION", 0},
                    {'-', "\xB0\xA1" "MeshAccessor_POSITION", 0}, {'?', "\xB0\xA1" "meshAccessor_position", 1},
                    {'?', "\xB0\xA1" "meshaccessor_normal", 2}, {'?', "\xB0\xA2" "meshaccessor_normal", -1}},
                   {1, 2}},
        // Duplicates ignoring case go in list order, also when the front one is removed and
        // the same identifier comes back.
        ListScript{"MixedCaseDuplicatesInListOrder",
                   {{'+', "Node_7", 0}, {'+', "NODE_7", 0}, {'+', "node_7", 0}, {'-', "nOdE_7", 0},
                    {'?', "node_7", 1}, {'+', "Node_7", 0}, {'-', "node_7", 0}, {'?', "NODE_7", 2},
                    {'-', "node_7", 0}, {'?', "node_7", 3}, {'-', "node_7", 0}, {'?', "node_7", -1}},
                   {}},
        ListScript{"EmptyIdentifierIsOneLikeAnyOther",
                   {{'?', "", -1}, {'+', "", 0}, {'+', "a", 0}, {'?', "", 0}, {'-', "", 0}, {'?', "", -1},
                    {'?', "A", 1}},
                   {1}}),
    [](const ::testing::TestParamInfo<ListScript>& info) { return std::string(info.param.m_name); });

TEST_F(AppendedList, FindIgnoresLetterCaseAndTakesTheFirst) {
    AppendedData* first = Add("Abc");
    Add("aBC");
    AppendedData* other = Add("abd");
    EXPECT_EQ(FindAppendedData(m_list, "abc"), first);
    EXPECT_EQ(FindAppendedData(m_list, "ABC"), first);
    EXPECT_EQ(FindAppendedData(m_list, "ABD"), other);
    EXPECT_EQ(FindAppendedData(m_list, "ab"), nullptr);
    EXPECT_EQ(FindAppendedData(m_list, "abcd"), nullptr);
    EXPECT_EQ(FindAppendedData(m_list, ""), nullptr);
    EXPECT_EQ(FindAppendedData(m_list, nullptr), nullptr);
    EXPECT_EQ(m_list.Count(), 3);
}

TEST_F(AppendedList, DoubleByteTrailLettersAreNotFolded) {
    // "\x81A" and "\x81a" are two different GBK characters: they compare unequal although
    // their ASCII-folded forms are the same.
    AppendedData* upper = Add("\x81" "A");
    AppendedData* lower = Add("\x81" "a");
    EXPECT_EQ(FindAppendedData(m_list, "\x81" "a"), lower);
    EXPECT_EQ(FindAppendedData(m_list, "\x81" "A"), upper);
    RemoveAppendedData(m_list, "\x81" "a");
    EXPECT_EQ(Order(), (std::vector<int>{0}));
    EXPECT_EQ(FindAppendedData(m_list, "\x81" "a"), nullptr);
}

TEST_F(AppendedList, RemoveTakesOnlyTheFrontDuplicate) {
    Add("6");
    Add("7");
    Add("8");
    Add("7");
    RemoveAppendedData(m_list, "7");
    EXPECT_EQ(Order(), (std::vector<int>{0, 2, 3}));
    ASSERT_NE(FindAppendedData(m_list, "7"), nullptr);
    EXPECT_EQ(Number(FindAppendedData(m_list, "7")), 3);
    RemoveAppendedData(m_list, "7");
    EXPECT_EQ(Order(), (std::vector<int>{0, 2}));
    EXPECT_EQ(FindAppendedData(m_list, "7"), nullptr);
}

TEST_F(AppendedList, RemoveWithoutMatchChangesNothing) {
    Add("1");
    Add("2");
    RemoveAppendedData(m_list, "3");
    RemoveAppendedData(m_list, "");
    RemoveAppendedData(m_list, nullptr);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
    AppendedDataList empty;
    RemoveAppendedData(empty, "1");
    EXPECT_EQ(empty.Count(), 0);
}

TEST_F(AppendedList, OrderSurvivesRemovalsAppendsAndLookupsInAnyMix) {
    Add("a");                      // 0
    Add("b");                      // 1
    Add("c");                      // 2
    Add("d");                      // 3
    RemoveAppendedData(m_list, "B");
    EXPECT_EQ(m_list.Count(), 3);
    Add("e");                      // 4, appended while a hole is open
    EXPECT_EQ(Order(), (std::vector<int>{0, 2, 3, 4}));
    RemoveAppendedData(m_list, "a");
    RemoveAppendedData(m_list, "d");
    Add("c");                      // 5, a duplicate behind the holes
    EXPECT_EQ(Number(FindAppendedData(m_list, "e")), 4);
    EXPECT_EQ(Order(), (std::vector<int>{2, 4, 5}));
    // The index still finds the right records after the holes were closed.
    EXPECT_EQ(Number(FindAppendedData(m_list, "C")), 2);
    RemoveAppendedData(m_list, "c");
    EXPECT_EQ(Number(FindAppendedData(m_list, "c")), 5);
    EXPECT_EQ(Order(), (std::vector<int>{4, 5}));
    EXPECT_EQ(m_list.At(2), nullptr);
    EXPECT_EQ(m_list.At(-1), nullptr);
}

TEST_F(AppendedList, ManyRecordsAreFoundAndRemovedInOrder) {
    for (int i = 0; i < 2000; ++i) Add(std::to_string(i % 500).c_str());
    for (int i = 0; i < 500; i += 2) RemoveAppendedData(m_list, std::to_string(i).c_str());
    ASSERT_EQ(m_list.Count(), 2000 - 250);
    for (int i = 0; i < 500; ++i) {
        // Even identifiers lost their first record (creation number i), odd ones kept it.
        const int expected = (i % 2 == 0) ? i + 500 : i;
        const AppendedData* found = FindAppendedData(m_list, std::to_string(i).c_str());
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(Number(found), expected) << i;
    }
    const std::vector<int> order = Order();
    for (size_t i = 1; i < order.size(); ++i) ASSERT_LT(order[i - 1], order[i]) << i;
}

TEST_F(AppendedList, AppendsAndRemovalsWithoutOrderedReadsKeepFinding) {
    // Removed records pile up as holes while nothing reads the list in order; lookups must
    // still end and find the right survivors through every growth of the index. A plain
    // list of creation numbers per identifier is the reference.
    std::vector<std::vector<int>> expected(7);
    Add("keep");
    for (int i = 0; i < 3000; ++i) {
        const std::string id = std::to_string(i % 7);
        expected[static_cast<size_t>(i % 7)].push_back(m_made);
        Add(id.c_str());
        if (i % 3 == 0) continue;
        RemoveAppendedData(m_list, id.c_str());
        expected[static_cast<size_t>(i % 7)].erase(expected[static_cast<size_t>(i % 7)].begin());
    }
    EXPECT_EQ(Number(FindAppendedData(m_list, "KEEP")), 0);
    EXPECT_EQ(FindAppendedData(m_list, "7"), nullptr);
    std::vector<int> order{0};
    for (size_t id = 0; id < expected.size(); ++id) {
        const AppendedData* found = FindAppendedData(m_list, std::to_string(id).c_str());
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(Number(found), expected[id].front()) << id;
        order.insert(order.end(), expected[id].begin(), expected[id].end());
    }
    std::sort(order.begin(), order.end());
    EXPECT_EQ(Order(), order);
}

TEST_F(AppendedList, ClearAndNullRecords) {
    Add("1");
    m_list.Append(static_cast<AppendedData*>(nullptr));
    m_list.Append(std::unique_ptr<AppendedData>());
    EXPECT_EQ(m_list.Count(), 1);
    m_list.Clear();
    EXPECT_EQ(m_list.Count(), 0);
    EXPECT_EQ(FindAppendedData(m_list, "1"), nullptr);
    Add("1");
    EXPECT_EQ(Order(), (std::vector<int>{1}));
}

}  // namespace
