/*
 * Exercises four metadata holders: the marker list, the IPTC record list, the annotation block and
 * the dictionary. Each test adds, looks up, edits and deletes entries, then checks indexes, stored
 * bytes and counts. It also checks that Assign leaves the target with copies that later edits of
 * the source cannot reach.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio/TIEAnnotationBlock.h"
#include "imageio/TIEDictionary.h"
#include "imageio/TIEIPTCInfoList.h"
#include "imageio/TIEMarkerList.h"

namespace {

// Copies exactly MarkerLength bytes, so payloads with zero bytes compare whole.
std::string Payload(const TIEMarkerList& l, int i) {
    return std::string(reinterpret_cast<const char*>(l.MarkerData(i)), static_cast<size_t>(l.MarkerLength(i)));
}

// ------------------------------------------------------------------ markers

TEST(MarkerList, OperationsKeepOrderAndCopies) {
    TIEMarkerList l;
    char buf[] = "JFIF";
    // AddMarker returns the new entry's index, here 0.
    EXPECT_EQ(l.AddMarker(0xE0, buf, 4), 0);
    // Changing the caller's buffer after the add must not change entry 0.
    buf[0] = 'X';  // the list holds its own copy
    l.AddMarker(0xE1, "Exif", 4);
    l.AddMarker(0xFE, "c1", 2);
    l.AddMarker(0xE1, "http", 4);
    l.AddMarker(0xFE, "c2", 2);

    ASSERT_EQ(l.Count(), 5);
    EXPECT_EQ(Payload(l, 0), "JFIF");
    EXPECT_EQ(l.IndexOfMarker(0xE1), 1);
    EXPECT_EQ(l.IndexOfMarker(0xED), -1);

    l.SetMarker(1, 0xE2, 3, "ICC");
    EXPECT_EQ(l.MarkerType(1), 0xE2);
    EXPECT_EQ(Payload(l, 1), "ICC");
    // Entry 1 was retyped to 0xE2, so the first 0xE1 left is the one at index 3.
    EXPECT_EQ(l.IndexOfMarker(0xE1), 3);

    // Both 0xFE entries go, and the others keep their order: 0xE0, 0xE2, 0xE1.
    l.DeleteMarkers(0xFE);
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l.MarkerType(0), 0xE0);
    EXPECT_EQ(l.MarkerType(1), 0xE2);
    EXPECT_EQ(l.MarkerType(2), 0xE1);

    l.DeleteMarker(0);
    EXPECT_EQ(l.MarkerType(0), 0xE2);
    // InsertMarker returns the index it inserted at.
    EXPECT_EQ(l.InsertMarker(0, 0xEE, "Adobe", 5), 0);
    EXPECT_EQ(l.MarkerType(0), 0xEE);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
}

TEST(MarkerList, LengthIsSixteenBits) {
    std::vector<uint8_t> big(70000, 0x5A);
    struct Case {
        int length;
        int stored;
    };
    // Lengths are kept modulo 65536. 65536 stores 0, 70000 stores 4464, and a negative length
    // stores 0.
    const Case cases[] = {{0, 0}, {65535, 65535}, {65536, 0}, {70000, 70000 - 65536}, {-5, 0}};
    for (const Case& c : cases) {
        TIEMarkerList l;
        l.AddMarker(0xE1, big.data(), c.length);
        EXPECT_EQ(l.MarkerLength(0), c.stored) << c.length;
        l.SetMarker(0, 0xE2, c.length, big.data());
        EXPECT_EQ(l.MarkerLength(0), c.stored) << c.length;
    }
}

TEST(MarkerList, SetMarkerFromItsOwnPayload) {
    TIEMarkerList l;
    l.AddMarker(0xE1, "abcdef", 6);
    // Shrinking an entry to a part of itself must not read freed memory.
    l.SetMarker(0, 0xE1, 3, l.MarkerData(0) + 2);
    EXPECT_EQ(Payload(l, 0), "cde");
}

TEST(MarkerList, BadIndexesAndMissingSourceAreHarmless) {
    TIEMarkerList l;
    l.AddMarker(0xFE, "x", 1);
    // The indexes are before the start, one past the end and far beyond. The getters must give 0,
    // nullptr and 0, and SetMarker and DeleteMarker must leave the list as it is.
    for (int i : {-1, 1, 1000}) {
        EXPECT_EQ(l.MarkerType(i), 0);
        EXPECT_EQ(l.MarkerData(i), nullptr);
        EXPECT_EQ(l.MarkerLength(i), 0);
        l.SetMarker(i, 0xE0, 1, "y");
        l.DeleteMarker(i);
    }
    l.Assign(nullptr);
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(Payload(l, 0), "x");
    // A null source with length 4 stores four zero bytes.
    l.AddMarker(0xE1, nullptr, 4);  // zeros
    EXPECT_EQ(l.MarkerLength(1), 4);
    EXPECT_EQ(l.MarkerData(1)[3], 0);
}

TEST(MarkerList, AssignReplacesWithIndependentCopies) {
    TIEMarkerList a, b;
    a.AddMarker(0xE1, "one", 3);
    a.AddMarker(0xFE, "two", 3);
    b.AddMarker(0xE5, "old", 3);
    b.Assign(a);
    ASSERT_EQ(b.Count(), 2);
    // MarkerData gives a writable pointer. Writing through a's pointer and clearing a must not
    // reach b.
    a.MarkerData(0)[0] = 'X';
    a.Clear();
    EXPECT_EQ(Payload(b, 0), "one");
    EXPECT_EQ(b.MarkerType(1), 0xFE);
    // Assigning a list to itself keeps its entries.
    b.Assign(b);
    EXPECT_EQ(b.Count(), 2);
}

// ------------------------------------------------------------------ IPTC

TEST(IPTCInfoList, ChangedFlagFollowsEveryChange) {
    // The flag is raised by an add, by Clear and by Assign, even from an empty list. It stays down
    // after Assign(nullptr).
    TIEIPTCInfoList l;
    EXPECT_FALSE(l.Changed());
    l.AddStringRecord(2, 120, "caption");
    EXPECT_TRUE(l.Changed());
    l.SetChanged(false);
    l.Clear();
    EXPECT_TRUE(l.Changed());
    l.SetChanged(false);
    TIEIPTCInfoList other;
    l.Assign(other);
    EXPECT_TRUE(l.Changed());
    l.SetChanged(false);
    l.Assign(nullptr);  // nothing to copy: nothing changed
    EXPECT_FALSE(l.Changed());
}

TEST(IPTCInfoList, RecordsAndCopies) {
    TIEIPTCInfoList a;
    std::vector<uint8_t> big(40000, 'q');
    a.AddStringRecord(2, 5, "title");
    // A 40000-byte record, longer than a marker's 16 bits could hold.
    a.AddRecord(2, 120, static_cast<int>(big.size()), big.data());
    a.AddRecord(1, 90, 3, "\x1B%G");
    ASSERT_EQ(a.Count(), 3);
    EXPECT_EQ(a.IndexOf(2, 120), 1);
    EXPECT_EQ(a.IndexOf(2, 25), -1);
    EXPECT_EQ(a.DataLength(1), 40000);

    TIEIPTCInfoList b;
    b.AddStringRecord(2, 25, "old");
    b.Assign(a);
    // a is edited and cleared after the copy, so every check on b shows the copy is independent.
    a.DeleteItem(0);
    a.Clear();
    ASSERT_EQ(b.Count(), 3);
    EXPECT_EQ(b.StringItem(0), "title");
    EXPECT_EQ(b.RecordNumber(2), 1);
    EXPECT_EQ(b.DataSet(2), 90);
    EXPECT_EQ(b.DataLength(1), 40000);
    EXPECT_EQ(b.Data(1)[39999], 'q');
    // Index 3 is one past the end, so lookups give -1 or nullptr.
    EXPECT_EQ(b.RecordNumber(3), -1);
    EXPECT_EQ(b.Data(-1), nullptr);
}

// ------------------------------------------------------------------ annotations

TEST(AnnotationBlock, BlockRoundTripAndRefusals) {
    TIEAnnotationBlock a;
    EXPECT_TRUE(a.SaveToBlock().empty());

    // The 12-byte signature is followed by 9 payload bytes that begin with a zero byte. The
    // explicit length keeps that zero, so SaveToBlock must rebuild all 21 bytes.
    std::string block = std::string("QUILLETANNOT") + std::string("\0\1payload", 9);
    ASSERT_TRUE(a.LoadFromBlock(block.data(), static_cast<int>(block.size())));
    EXPECT_EQ(a.Bytes().size(), 9u);
    std::vector<uint8_t> saved = a.SaveToBlock();
    EXPECT_EQ(std::string(saved.begin(), saved.end()), block);

    // Signature alone: an annotation block with nothing in it.
    EXPECT_TRUE(a.LoadFromBlock("QUILLETANNOT", 12));
    EXPECT_TRUE(a.IsEmpty());

    a.SetBytes("keep", 4);
    // One signature letter short, a wrong first letter, and an empty string.
    const char* refused[] = {"QUILLETANNO", "XUILLETANNOTdata", ""};
    for (const char* r : refused) {
        EXPECT_FALSE(TIEAnnotationBlock::IsAnnotationBlock(r, static_cast<int>(std::strlen(r)))) << r;
        EXPECT_FALSE(a.LoadFromBlock(r, static_cast<int>(std::strlen(r))));
        // A failed LoadFromBlock still empties the earlier "keep" bytes.
        EXPECT_TRUE(a.IsEmpty());  // cleared first
    }
    EXPECT_FALSE(TIEAnnotationBlock::IsAnnotationBlock(nullptr, 20));
}

// ------------------------------------------------------------------ dictionary

TEST(Dictionary, ManyKeysInTheDefaultTable) {
    TIEDictionary d;
    // 20000 keys in 5003 buckets average about four per bucket, so lookups must walk shared
    // buckets.
    EXPECT_EQ(d.BucketCount(), 5003);
    for (int i = 0; i < 20000; ++i) d.Insert("key" + std::to_string(i), TIEDictValue(int64_t{i}));
    EXPECT_EQ(d.Count(), 20000);
    // Inserting an existing key replaces its value, even one of another kind, and the count stays
    // the same.
    d.Insert("key7", TIEDictValue("seven"));  // replaces
    EXPECT_EQ(d.Count(), 20000);
    EXPECT_EQ(d.GetString("key7"), "seven");
    EXPECT_EQ(d.Get("key19999")->AsInteger(), 19999);
    EXPECT_TRUE(d.Remove("key0"));
    EXPECT_FALSE(d.Remove("key0"));
    EXPECT_EQ(d.Count(), 19999);
    EXPECT_EQ(d.Keys().size(), 19999u);
    d.Clear();
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(d.Get("key5"), nullptr);
}

TEST(Dictionary, CopiesAreDeep) {
    TIEDictionary inner(7);
    inner.Insert("leaf", TIEDictValue("a"));
    TIEDictionary d;
    d.Insert("inner", TIEDictValue(std::move(inner)));
    d.Insert("list", TIEDictValue(std::vector<TIEDictValue>{TIEDictValue(1.5), TIEDictValue(true)}));

    TIEDictionary copy(11);
    copy.Insert("gone", TIEDictValue("x"));
    // Assign drops the target's keys but keeps its own bucket count of 11.
    copy.Assign(d);
    EXPECT_EQ(copy.BucketCount(), 11);
    EXPECT_FALSE(copy.Contains("gone"));
    // The source's nested dictionary and list are changed after the copy; the copy must still hold
    // the old values.
    d.Get("inner")->AsDictionary()->Insert("leaf", TIEDictValue("changed"));
    d.Remove("list");
    EXPECT_EQ(copy.GetDictionary("inner")->GetString("leaf"), "a");
    ASSERT_NE(copy.Get("list"), nullptr);
    EXPECT_EQ(copy.Get("list")->AsList()[0].AsDouble(), 1.5);
    EXPECT_TRUE(copy.Get("list")->AsList()[1].AsBoolean());
    // Accessors of another kind give neutral values.
    EXPECT_EQ(copy.Get("list")->AsString(), "");
    EXPECT_EQ(copy.GetDictionary("list"), nullptr);
    EXPECT_EQ(copy.GetString("inner", "def"), "def");
}

}  // namespace
