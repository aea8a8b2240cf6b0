/*
 * Checks who frees the memory behind a Buffer: an owner frees its block, while a view shares the
 * address and size and leaves the block alone. Replacing the contents must free an owned block and
 * spare a borrowed one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "lib/Buffer.h"

namespace {

TEST(Buffer, OwnershipAndViews)
{
    Buffer empty;
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_FALSE(empty.isOwned());

    Buffer owner(100, 64);
    ASSERT_NE(owner.getData(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(owner.getData()) % 64, 0u);
    EXPECT_TRUE(owner.isOwned());
    // The pattern is read back after the view has gone out of scope, which shows that its
    // destructor left the block intact.
    std::memset(owner.getData(), 7, 100);
    {
        Buffer view(owner);
        EXPECT_EQ(view.getData(), owner.getData());
        EXPECT_EQ(view.getSize(), 100u);
        EXPECT_FALSE(view.isOwned());
        view.release(); // a view never frees
        EXPECT_EQ(view.getData(), owner.getData());
        EXPECT_EQ(view.getSize(), 100u);
    }
    EXPECT_EQ(static_cast<unsigned char*>(owner.getData())[99], 7);

    owner.release();
    EXPECT_EQ(owner.getData(), nullptr);
    EXPECT_EQ(owner.getSize(), 0u);
    EXPECT_FALSE(owner.isOwned());
    // Releasing an emptied owner again must do nothing, not free twice.
    owner.release();
    EXPECT_EQ(owner.getData(), nullptr);
}

TEST(Buffer, CreateReplacesTheBlock)
{
    // Seven letters and the terminator fill all 8 bytes, so the size passed on covers the whole
    // string.
    char outside[8] = "abcdefg";
    Buffer b(outside, 8, false);
    b.create(16, 1); // a view is simply replaced
    ASSERT_NE(b.getData(), nullptr);
    EXPECT_NE(b.getData(), static_cast<void*>(outside));
    EXPECT_TRUE(b.isOwned());
    EXPECT_STREQ(outside, "abcdefg");
    b.create(32, 64); // the old block is freed (ASan checks the leak)
    EXPECT_EQ(b.getSize(), 32u);
    b.createCopy(outside, 8, 1);
    EXPECT_EQ(std::memcmp(b.getData(), outside, 8), 0);
    EXPECT_NE(b.getData(), static_cast<void*>(outside));

    // The block comes from memalign because the buffer takes over freeing it.
    void* block = memalign(16, 10);
    Buffer taken(block, 10, true); // freed by its destructor
    EXPECT_TRUE(taken.isOwned());
}

} // namespace
