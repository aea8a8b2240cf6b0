/*
 * Checks the kit's basic containers and its error and debug reporting through their public calls.
 * The free list must hand out distinct, aligned records that keep their contents while more are
 * allocated. The growable list must keep its entries in order in one array and can give that array
 * to the caller. The last test swaps the process-wide debug handler and puts the old one back, so
 * it leaves no handler of its own behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "rk/rk.h"

namespace {

TEST(KitCore, FreeListRecordsNeverMoveAndAreAligned) {
    // Zero asks for no particular alignment, so the address check is skipped for it.
    for (int alignment : {0, 4, 8, 16}) {
        SCOPED_TRACE(alignment);
        RkFreeList* list = RkFreeListCreateAndPreallocateSpace(20, 4, alignment, 1, nullptr, 0x40000);
        ASSERT_NE(list, nullptr);
        std::vector<void*> records;
        for (int i = 0; i < 50; ++i) {
            void* r = RkFreeListAlloc(list, 0);
            ASSERT_NE(r, nullptr);
            if (alignment) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % alignment, 0u);
            }
            // Each record is filled over its full 20 bytes with its own number. Overlapping
            // records would overwrite each other, which the later look at byte 19 would show.
            std::memset(r, i, 20);
            records.push_back(r);
        }
        EXPECT_EQ(std::set<void*>(records.begin(), records.end()).size(), records.size());
        for (int i = 0; i < 50; ++i) EXPECT_EQ(static_cast<unsigned char*>(records[i])[19], i);
        EXPECT_EQ(RkFreeListGetNumUsed(list), 50);
        RkFreeListFree(list, records[7]);
        // The record just freed is expected to be the next one handed out.
        EXPECT_EQ(RkFreeListAlloc(list, 0), records[7]);
        EXPECT_TRUE(RkFreeListDestroy(list));  // releases records still allocated
    }
    // Alignments of 32 and 3 must be refused with null, where 0, 4, 8 and 16 were accepted above.
    EXPECT_EQ(RkFreeListCreateAndPreallocateSpace(8, 4, 32, 0, nullptr, 0), nullptr);
    EXPECT_EQ(RkFreeListCreateAndPreallocateSpace(8, 4, 3, 0, nullptr, 0), nullptr);
}

TEST(KitCore, GrowableListKeepsEntriesAndHandsOverItsArray) {
    rk::_rkSList* list = rk::_rkSListCreate(sizeof(int32_t));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rk::_rkSListGetNumEntries(list), 0);
    EXPECT_EQ(rk::_rkSListGetEntry(list, 0), nullptr);
    // Each new entry is written at once through its pointer, and the array's address is fetched
    // only after the last addition, so no pointer is used across growth.
    for (int32_t i = 0; i < 100; ++i) *static_cast<int32_t*>(rk::_rkSListGetNewEntry(list)) = i;
    int32_t* block = static_cast<int32_t*>(rk::_rkSListGetNewEntries(list, 24));
    ASSERT_NE(block, nullptr);
    for (int32_t i = 0; i < 24; ++i) block[i] = 100 + i;
    ASSERT_EQ(rk::_rkSListGetNumEntries(list), 124);
    int32_t* array = static_cast<int32_t*>(rk::_rkSListGetArray(list));
    EXPECT_EQ(static_cast<int32_t*>(rk::_rkSListGetEnd(list)), array + 124);
    for (int32_t i = 0; i < 124; ++i) ASSERT_EQ(*static_cast<int32_t*>(rk::_rkSListGetEntry(list, i)), i);
    EXPECT_EQ(rk::_rkSListGetEntry(list, 124), nullptr);
    EXPECT_EQ(rk::_rkSListGetEntry(list, -1), nullptr);

    // The array now belongs to the caller and is released with RkFree; the list must be neither
    // used nor destroyed after this.
    int32_t* plain = static_cast<int32_t*>(rk::_rkSListToArray(list));  // list is gone
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain[123], 123);
    RkFree(plain);

    rk::_rkSList* other = rk::_rkSListCreate(8);
    rk::_rkSListGetNewEntries(other, 3);
    rk::_rkSListEmpty(other);
    EXPECT_EQ(rk::_rkSListGetNumEntries(other), 0);
    EXPECT_EQ(rk::_rkSListToArray(other), nullptr);  // empty: nothing to hand over
    EXPECT_EQ(rk::_rkSListCreate(0), nullptr);
    rk::_rkSList* third = rk::_rkSListCreate(4);
    EXPECT_TRUE(rk::_rkSListDestroy(third));
}

TEST(KitCore, ErrorStateAndDebugHandler) {
    RkErrorClear();
    RkError e = {0x190, 0};
    RkErrorSet(&e);
    // Starts at -1 so that the expected error code of 0 shows the call really wrote it.
    RkError got = {-1, -1};
    RkErrorGet(&got);
    EXPECT_EQ(got.pluginID, 0x190);
    EXPECT_EQ(got.errorCode, 0);

    // Static because the handler is a plain function pointer: its lambda can capture nothing and
    // reaches only static storage.
    static std::vector<std::pair<RkDebugType, std::string>> seen;
    seen.clear();
    RkDebugSendMessage(rkDEBUGERROR, "src", "dropped without a handler");
    RkDebugHandler old = RkDebugSetHandler([](RkDebugType t, const RkChar* m) { seen.emplace_back(t, m); });
    RkDebugSendMessage(rkDEBUGASSERT, "src", "msg");
    // Restored before the assertions, so a failing one cannot leave the test's handler installed.
    RkDebugSetHandler(old);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, rkDEBUGASSERT);
    EXPECT_EQ(seen[0].second, "src: msg");
}

}  // namespace
