/*
 * Exercises the umalloc family, then ustl::memblock and ustl::vector, mostly through sizes,
 * capacities and raw byte comparisons. A memblock either owns an allocation or is linked to bytes
 * that belong to someone else; a linked block reports capacity 0 with a non-zero size, and many
 * checks use that pair to tell the states apart. Plain pointers from the umalloc family must go
 * back through ufree, while the containers release what they own.
 */
#include "UAlloc.h"
#include "ustl_memblock.h"
#include "ustl_vector.h"
#include "ustl_better_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Too large for an allocation to succeed, yet still a valid size_t; multiplied by 4 it no longer
// fits.
const std::size_t kHuge = SIZE_MAX / 2;

TEST(UAlloc, FailedAllocationsThrowBadAlloc)
{
    EXPECT_THROW(umalloc(kHuge), std::bad_alloc);
    EXPECT_THROW(ucalloc(kHuge, 4), std::bad_alloc); // count * size overflows
    void* p = umalloc(8);
    EXPECT_THROW(urealloc(p, kHuge), std::bad_alloc);
    ufree(p); // still ours after the failed realloc
    ufree(nullptr);
    EXPECT_THROW(ustl::cmemlink(nullptr, 4), std::bad_alloc);
}

TEST(UAlloc, ZeroSizedRequestsGiveRealBlocks)
{
    void* a = umalloc(0);
    void* b = ucalloc(0, 0);
    // Shrinking to 0 must return a block, not free it and return null as some realloc versions do,
    // so c still needs its ufree.
    void* c = urealloc(umalloc(4), 0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(c, nullptr);
    ufree(a);
    ufree(b);
    ufree(c);
}

TEST(UAlloc, ContainersPassBadAllocOn)
{
    ustl::memblock m;
    EXPECT_THROW(m.reserve(kHuge), std::bad_alloc);
    ustl::vector<std::uint64_t> v;
    // At 8 bytes an element this is about twice SIZE_MAX bytes, so a wrapped multiplication would
    // ask for the wrong amount instead of throwing.
    EXPECT_THROW(v.reserve(SIZE_MAX / 4), std::bad_alloc);
    ustl::better_string<char> s;
    // One more than 0x7fffffff, so the request is refused even where size_t is 64 bits wide.
    EXPECT_THROW(s.reserve(0x80000000u), std::bad_alloc);
    EXPECT_TRUE(s.empty());
}

TEST(Memblock, NextPow2)
{
    struct Case {
        // The result is strictly above n, so 16 gives 32. For 0x80000000 the next power needs 33
        // bits, and the answer stops at 0xFFFFFFFF.
        std::size_t n, want;
    } cases[] = {{1, 2}, {2, 4}, {3, 4}, {16, 32}, {17, 32}, {1000, 1024},
                 {0x3fffffff, 0x40000000}, {0x40000000, 0x80000000}, {0x80000000, 0xFFFFFFFF}};
    for (const Case& c : cases)
        EXPECT_EQ(ustl::NextPow2(c.n), c.want) << c.n;
}

TEST(Memblock, GrowthSizes)
{
    struct Case {
        std::size_t n;
        bool exact;
        // Below 64, exact requests go to the next multiple of 16 above n (16 gives 32); from 64 on
        // they are kept as they are. Other requests first take the next power of two and then
        // follow the same rule: 8 becomes 16 and then 32, 16 becomes 32 and then 48.
        std::size_t capacity;
    } cases[] = {
        {1, true, 16},    {15, true, 16},   {16, true, 32},   {31, true, 32},    {32, true, 48},
        {47, true, 48},   {48, true, 64},   {63, true, 64},   {64, true, 64},    {100, true, 100},
        {1, false, 16},   {7, false, 16},   {8, false, 32},   {15, false, 32},   {16, false, 48},
        {31, false, 48},  {32, false, 64},  {63, false, 64},  {64, false, 128},  {100, false, 128},
        {1024, false, 2048},
    };
    for (const Case& c : cases) {
        ustl::memblock m;
        m.reserve(c.n, c.exact);
        EXPECT_EQ(m.capacity(), c.capacity) << c.n << (c.exact ? " exact" : "");
        EXPECT_EQ(m.size(), 0u);
    }
}

TEST(Memblock, ReserveKeepsOwnedAndLinkedBytes)
{
    const char text[] = "0123456789abcdefghij";
    ustl::memblock linked;
    linked.link(text, 20);
    EXPECT_EQ(linked.capacity(), 0u);
    linked.reserve(4, true); // below the linked size: every linked byte still copied
    ASSERT_GE(linked.capacity(), 20u);
    EXPECT_EQ(std::memcmp(linked.data(), text, 20), 0);
    EXPECT_NE(static_cast<const void*>(linked.data()), static_cast<const void*>(text));

    ustl::memblock owned(text, 20);
    owned.reserve(200, true);
    EXPECT_EQ(owned.capacity(), 200u);
    EXPECT_EQ(owned.size(), 20u);
    EXPECT_EQ(std::memcmp(owned.data(), text, 20), 0);
}

TEST(Memblock, InsertEraseAndOwnership)
{
    ustl::memblock m("abcdef", 6);
    auto gap = m.insert(m.begin() + 2, 3);
    std::memcpy(gap, "XYZ", 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), m.size()), "abXYZcdef");
    // Removes the four bytes "bXYZ" that start at index 1.
    m.erase(m.begin() + 1, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), m.size()), "acdef");
    m.erase(m.begin() + 3, 100); // clamped to the end
    EXPECT_EQ(m.size(), 3u);

    m.shrink_to_fit();
    EXPECT_EQ(m.capacity(), 3u);
    m.resize(0);
    m.shrink_to_fit();
    EXPECT_EQ(m.capacity(), 0u);

    void* buf = umalloc(10);
    // Takes over buf without copying, so data() is the very same pointer. After unlink the test
    // owns it again and has to free it.
    m.manage(buf, 10);
    EXPECT_EQ(m.capacity(), 10u);
    EXPECT_EQ(m.data(), buf);
    m.unlink(); // forgets without freeing
    EXPECT_EQ(m.capacity(), 0u);
    ufree(buf);

    ustl::memblock owner("abc", 3);
    owner.link("xy", 2); // frees its buffer; the destructor must not free "xy"
    EXPECT_EQ(owner.capacity(), 0u);
    EXPECT_EQ(owner.size(), 2u);

    // Assigning from bytes inside the block itself.
    ustl::memblock self("0123456789", 10);
    // Source and destination overlap in one buffer, so the bytes must not be released or
    // overwritten before they are read.
    self.assign(self.data() + 5, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(self.data()), self.size()), "56789");
}

TEST(Vector, ElementsSurviveGrowthAndClear)
{
    ustl::vector<ustl::better_string<char> > v;
    for (int i = 0; i < 100; ++i)
        v.push_back(ustl::better_string<char>::Format("item-%d", i));
    ASSERT_EQ(v.size(), 100u);
    EXPECT_STREQ(v[0].c_str(), "item-0");
    EXPECT_STREQ(v[99].c_str(), "item-99");
    v.push_back(v[0]); // an element of the vector itself, while growing
    EXPECT_STREQ(v.back().c_str(), "item-0");
    // Removes indexes 1 to 98, which leaves item-0, item-99 and the appended copy of item-0.
    v.erase(v.begin() + 1, v.begin() + 99);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_STREQ(v[1].c_str(), "item-99");
    v.clear();
    EXPECT_EQ(v.size(), 0u);
}

TEST(Vector, CharResizeZeroFills)
{
    ustl::vector<char> v;
    v.resize(3);
    // Leaves old 'x' bytes behind the shortened size, so the second resize passes only if it
    // clears the bytes it brings back.
    std::memset(v.data(), 'x', 3);
    v.resize(1);
    v.resize(40);
    ASSERT_EQ(v.size(), 40u);
    EXPECT_EQ(v[0], 'x');
    for (std::size_t i = 1; i < 40; ++i)
        EXPECT_EQ(v[i], 0) << i;
}

} // namespace
