#include <gtest/gtest.h>

#include <cstring>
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
