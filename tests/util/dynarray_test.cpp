// Tests of the growable array: growth and shrink rule, removal, mirror, both file layouts.
#include "util/dynarray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/testfiles.h"

namespace {

// An array of ints holding values.
dynarray intarray(const std::vector<int>& values) {
    // Builds the array by appending one int at a time, so its capacity follows the growth rule
    // rather than being sized to the vector; the caller must release it.
    dynarray a;
    dynarrayinit(&a, sizeof(int));
    for (int v : values) dynarrayappend(&a, &v);
    return a;
}

// Copies only the first count ints out of the storage, so comparisons see the live elements and
// ignore the spare capacity.
std::vector<int> contents(const dynarray& a) {
    const int* p = static_cast<const int*>(a.data);
    return std::vector<int>(p, p + a.count);
}

// An array of 40-byte records whose bytes differ from element to element.
struct record40 {
    // Forty bytes make each element larger than any scalar, so a copy that moved only part of an
    // element would show up in the byte comparisons.
    unsigned char b[40];
};
dynarray recordarray(int n) {
    dynarray a;
    dynarrayinit(&a, sizeof(record40));
    for (int i = 0; i < n; ++i) {
        record40 r;
        // Byte k of element i is i*41+k modulo 256, so element 0 starts 0,1,2 and element 1 starts
        // 41,42,43. Neighbouring elements therefore differ, and a shifted or swapped element
        // changes the memcmp results.
        for (int k = 0; k < 40; ++k) r.b[k] = static_cast<unsigned char>(i * 41 + k);
        dynarrayappend(&a, &r);
    }
    return a;
}

}  // namespace

TEST(DynarrayGrowth, NewArrayThenFirstAndSecondAppend) {
    dynarray a;
    // A fresh array already owns storage for one element, and init returns that storage, which
    // equals data; the defaults checked below (growth 60, minimum 1, no mirror) are the same ones
    // a compact load must produce.
    void* storage = dynarrayinit(&a, 12);
    EXPECT_EQ(storage, a.data);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.capacity, 1u);
    EXPECT_EQ(a.mincapacity, 1u);
    EXPECT_EQ(a.elemsize, 12u);
    EXPECT_EQ(a.growth, 60.0f);
    EXPECT_EQ(a.mirror, nullptr);
    char element[12] = "first";
    // Append copies elemsize bytes from the pointer and returns the index the element landed at, 0
    // here.
    EXPECT_EQ(dynarrayappend(&a, element), 0u);
    EXPECT_EQ(a.data, storage);  // room for one: no reallocation
    EXPECT_EQ(a.capacity, 1u);
    std::strcpy(element, "second");
    EXPECT_EQ(dynarrayappend(&a, element), 1u);
    // The second append finds the array full; the new count 2 gives 2 / 0.8 = 2.5, so the capacity
    // becomes 2.
    EXPECT_EQ(a.capacity, 2u);
    EXPECT_STREQ(static_cast<char*>(a.data), "first");
    EXPECT_STREQ(static_cast<char*>(a.data) + 12, "second");
    dynarrayrelease(a);
}

TEST(DynarrayGrowth, FullArrayGrowsByAQuarter) {
    // Each expected size is the integer part of (full + 1) / 0.8, about a quarter more. For
    // example, full 13 becomes 14 elements, 14 / 0.8 = 17.5 and the capacity is 17; full 1 becomes
    // 2, 2.5 and capacity 2.
    struct {
        uint32_t full, grown;
    } cases[] = {{1, 2}, {2, 3}, {4, 6}, {100, 126}, {13, 17}};
    for (auto c : cases) {
        dynarray a;
        dynarrayinit(&a, sizeof(int));
        a.mincapacity = c.full;
        dynarrayclear(&a);  // fresh storage of exactly c.full elements
        for (uint32_t i = 0; i < c.full; ++i) dynarrayappend(&a, &i);
        EXPECT_EQ(a.capacity, c.full);
        // -1 is stored through the slot pointer that dynarrayappendslot returns after growing, so
        // the slot path must grow exactly like append and keep the old elements in place.
        int extra = -1;
        *static_cast<int*>(dynarrayappendslot(&a)) = extra;
        EXPECT_EQ(a.capacity, c.grown) << "full at " << c.full;
        std::vector<int> got = contents(a);
        // Every old value must survive the reallocation in order, and the new slot must be the
        // last element.
        for (uint32_t i = 0; i < c.full; ++i) ASSERT_EQ(got[i], static_cast<int>(i));
        EXPECT_EQ(got.back(), -1);
        dynarrayrelease(a);
    }
}

TEST(DynarrayGrowth, TenThousandAppends) {
    dynarray a;
    dynarrayinit(&a, sizeof(int));
    // Each append must return the running count, so the returned index equals the appended value.
    for (int i = 0; i < 10000; ++i) EXPECT_EQ(dynarrayappend(&a, &i), static_cast<uint32_t>(i));
    EXPECT_EQ(a.count, 10000u);
    EXPECT_GE(a.capacity, 10000u);
    // 12500 is 10000 / 0.8, the most any growth step can have reached by the last append; a larger
    // capacity means some step grew too far.
    EXPECT_LE(a.capacity, 12500u);
    std::vector<int> got = contents(a);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(got[i], i);
    dynarrayrelease(a);
}

TEST(DynarrayRemove, LastElementTakesThePlace) {
    // Removal moves the last element into the freed slot instead of shifting, so order is not
    // kept. An index at or past count, including 0xFFFFFFFF, leaves the array unchanged, as does
    // any removal from an empty array.
    struct {
        std::vector<int> before;
        uint32_t index;
        std::vector<int> after;
    } cases[] = {
        {{10, 11, 12, 13, 14}, 3, {10, 11, 12, 14}},
        {{10, 11, 12, 13, 14}, 0, {14, 11, 12, 13}},
        {{10, 11, 12, 13, 14}, 4, {10, 11, 12, 13}},  // the last: nothing moves
        {{10, 11, 12, 13, 14}, 5, {10, 11, 12, 13, 14}},
        {{10, 11, 12, 13, 14}, 0xFFFFFFFFu, {10, 11, 12, 13, 14}},
        {{}, 0, {}},
    };
    for (auto& c : cases) {
        dynarray a = intarray(c.before);
        dynarrayremove(&a, c.index);
        EXPECT_EQ(contents(a), c.after) << "index " << c.index;
        dynarrayrelease(a);
    }
}

TEST(DynarrayRemove, ShrinksBelowSixtyPercentToEightyPercent) {
    dynarray a;
    dynarrayinit(&a, sizeof(int));
    // A minimum of 13 with clear gives exactly 13 slots; setting the minimum back to 1 afterwards
    // lets removals shrink below 13.
    a.mincapacity = 13;
    dynarrayclear(&a);
    a.mincapacity = 1;
    for (int i = 0; i < 9; ++i) dynarrayappend(&a, &i);
    // Nine of thirteen slots are used; removing the last leaves 8, and 8 / 13 is about 0.62, so
    // there is no shrink yet.
    dynarrayremove(&a, 8);
    EXPECT_EQ(a.count, 8u);
    EXPECT_EQ(a.capacity, 13u);  // 8/13 is above 0.6
    dynarrayremove(&a, 2);
    EXPECT_EQ(a.count, 7u);
    EXPECT_EQ(a.capacity, 8u);  // 7/13 is below 0.6: integer part of 7/0.8
    // Index 2 was filled by the last element, 7.
    EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 7, 3, 4, 5, 6}));
    while (a.count) dynarrayremove(&a, 0);
    // Emptying shrinks only down to the minimum of 1, never to zero, so the array stays
    // appendable.
    EXPECT_EQ(a.capacity, 1u);
    dynarrayrelease(a);
}

TEST(DynarrayRemove, NeverBelowMinimumCapacity) {
    dynarray a;
    dynarrayinit(&a, sizeof(int));
    // Unlike in the previous test, the minimum stays at 5 here, so it bounds every shrink.
    a.mincapacity = 5;
    dynarrayclear(&a);
    for (int i = 0; i < 40; ++i) dynarrayappend(&a, &i);
    EXPECT_GT(a.capacity, 40u);
    while (a.count) {
        dynarrayremove(&a, a.count - 1);
        ASSERT_GE(a.capacity, 5u);
        // Checked after every removal: a shrink must never leave fewer slots than elements.
        ASSERT_GE(a.capacity, a.count);
    }
    EXPECT_EQ(a.capacity, 5u);
    dynarrayclear(&a);
    // Clear also resizes to the minimum and not below it.
    EXPECT_EQ(a.capacity, 5u);
    dynarrayrelease(a);
}

TEST(DynarraySearch, FindRemoveValueAndSort) {
    dynarray a = intarray({5, 9, 2, 9, 7});
    int nine = 9, absent = 4;
    EXPECT_EQ(dynarrayfind(&a, &nine), 3);  // searched from the last index down
    EXPECT_EQ(dynarrayfind(&a, &absent), -1);
    dynarrayremovevalue(&a, &absent);
    EXPECT_EQ(a.count, 5u);
    // removevalue removes the match that find reports, index 3, and the last element 7 takes its
    // place, so the earlier 9 stays.
    dynarrayremovevalue(&a, &nine);
    EXPECT_EQ(contents(a), (std::vector<int>{5, 9, 2, 7}));
    dynarraysort(&a, [](const void* l, const void* r) {
        int x = *static_cast<const int*>(l), y = *static_cast<const int*>(r);
        // Returns -1, 0 or 1 without subtracting, so large ints cannot overflow the comparison.
        return (x > y) - (x < y);
    });
    EXPECT_EQ(contents(a), (std::vector<int>{2, 5, 7, 9}));
    dynarrayrelease(a);
}

TEST(DynarrayMirror, FollowsEveryReallocationAndIsClearedOnRelease) {
    dynarray a;
    dynarrayinit(&a, sizeof(double));
    double* view = nullptr;
    // bind returns the pointer that was bound before, none here, and at once sets the newly bound
    // pointer to the current storage.
    EXPECT_EQ(dynarraybind(&a, &view), nullptr);
    EXPECT_EQ(view, a.data);
    for (int i = 0; i < 50; ++i) {
        double v = i * 0.5;
        uint32_t before = a.capacity;
        dynarrayappend(&a, &v);
        // After every append the bound pointer must equal data, whether or not the storage moved.
        ASSERT_EQ(view, a.data);
        if (a.capacity != before) {
            // The storage has just moved; reading the new element through view shows that the
            // pointer now leads to the new block.
            ASSERT_EQ(view[i], v);
        }
    }
    bool shrank = false;
    while (a.count > 3) {
        uint32_t before = a.capacity;
        dynarrayremove(&a, 0);
        // Removing 47 of 50 doubles from the front must trigger at least one shrink under the
        // sixty-percent rule, so the mirror is also checked on shrinking reallocations.
        shrank |= a.capacity < before;
        ASSERT_EQ(view, a.data);
    }
    EXPECT_TRUE(shrank);
    dynarrayclear(&a);
    EXPECT_EQ(view, a.data);
    double* other = nullptr;
    // Binding a second pointer replaces the first and returns it; from here on, only other is
    // expected to follow the storage.
    EXPECT_EQ(dynarraybind(&a, &other), &view);
    EXPECT_EQ(other, a.data);
    dynarrayrelease(a);
    // Release clears the bound pointer, so it no longer points at the released storage.
    EXPECT_EQ(other, nullptr);

    // An array placed in malloc'd memory is torn down with dynarraydestroy, which also sets the
    // bound pointer to null.
    dynarray* heap = static_cast<dynarray*>(std::malloc(sizeof(dynarray)));
    dynarrayinit(heap, 4);
    dynarraybind(heap, &view);
    EXPECT_NE(view, nullptr);
    dynarraydestroy(heap);
    EXPECT_EQ(view, nullptr);
}

TEST(DynarrayMirror, CloneHasItsOwnStorageAndNoMirror) {
    dynarray a = intarray({1, 2, 3});
    int* view = nullptr;
    dynarraybind(&a, &view);
    // The clone copies the elements and the capacity into new storage but leaves its mirror
    // unbound, so the source's view is never redirected to the copy.
    dynarray b = dynarrayclone(a);
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(b.mirror, nullptr);
    EXPECT_EQ(b.capacity, a.capacity);
    int four = 4;
    dynarrayappend(&b, &four);
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(contents(b), (std::vector<int>{1, 2, 3, 4}));
    // Appending to the clone and releasing it must leave the source's bound pointer on the
    // source's own storage.
    EXPECT_EQ(view, a.data);
    dynarrayrelease(b);
    EXPECT_EQ(view, a.data);
    dynarrayrelease(a);
}

TEST(DynarrayFile, FullLayoutBytesAndRoundTrip) {
    testtempdir dir;
    dynarray a = recordarray(3);
    // Three appends leave capacity 3, so a minimum of 2 checks that the header's third field holds
    // the minimum as set, not the capacity.
    a.mincapacity = 2;
    std::string path = dir.file("full.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    // dynarraywrite writes to an already open stream; the caller opens and closes it, and the
    // bytes are checked only after the close.
    EXPECT_TRUE(dynarraywrite(&a, f));
    std::fclose(f);
    std::vector<unsigned char> bytes = readbytes(path);
    // The file holds a 16-byte header of four 4-byte fields, then count × elemsize element bytes,
    // 3 × 40 here.
    ASSERT_EQ(bytes.size(), 16u + 3 * 40);
    // count 3, elemsize 40, mincapacity 2, growth 60.0f (0x42700000), little-endian.
    std::vector<unsigned char> header = {3, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x00, 0x70, 0x42};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 16), header);
    EXPECT_EQ(std::memcmp(bytes.data() + 16, a.data, 120), 0);

    bool ok = false;
    // dynarrayload reports success through ok and returns an array in either case.
    dynarray b = dynarrayload(path.c_str(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(b.count, 3u);
    EXPECT_EQ(b.elemsize, 40u);
    EXPECT_EQ(b.mincapacity, 2u);
    EXPECT_EQ(b.growth, 60.0f);
    EXPECT_EQ(b.capacity, 3u);  // larger of 2 and the integer part of 3 / 0.8
    EXPECT_EQ(b.mirror, nullptr);
    EXPECT_EQ(std::memcmp(b.data, a.data, 120), 0);
    dynarrayrelease(a);
    dynarrayrelease(b);
}

TEST(DynarrayFile, CompactLayoutBytesAndRoundTrip) {
    testtempdir dir;
    dynarray a = recordarray(3);
    std::string path = dir.file("compact.bin");
    ASSERT_TRUE(dynarraysavecompact(&a, path.c_str()));
    std::vector<unsigned char> bytes = readbytes(path);
    // The compact layout is a 4-byte count and a 1-byte element size followed by the elements, 5 +
    // 120 = 125 bytes. The minimum and the growth are not stored, so a load gives the defaults 1
    // and 60.
    ASSERT_EQ(bytes.size(), 125u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 5),
              (std::vector<unsigned char>{3, 0, 0, 0, 40}));
    EXPECT_EQ(std::memcmp(bytes.data() + 5, a.data, 120), 0);
    bool ok = false;
    dynarray b = dynarrayloadcompact(path.c_str(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(b.count, 3u);
    EXPECT_EQ(b.elemsize, 40u);
    EXPECT_EQ(b.mincapacity, 1u);
    EXPECT_EQ(b.growth, 60.0f);
    EXPECT_EQ(std::memcmp(b.data, a.data, 120), 0);
    // Only the saved file is left in the directory (the temporary was renamed).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
    dynarrayrelease(a);
    dynarrayrelease(b);
}

TEST(DynarrayFile, ShortDamagedAndMissingFilesAreReported) {
    testtempdir dir;
    // A valid full-layout file; the first four cases are this file cut short by one element, by
    // one byte, to within its header and to nothing.
    std::vector<unsigned char> full = {3,    0,    0, 0, 4, 0, 0, 0, 1, 0, 0, 0,  0x00, 0x00,
                                       0x70, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,   12};
    struct {
        const char* what;
        std::vector<unsigned char> bytes;
        bool compact;
    } cases[] = {
        {"one element short", std::vector<unsigned char>(full.begin(), full.end() - 4), false},
        {"one byte short", std::vector<unsigned char>(full.begin(), full.end() - 1), false},
        {"header cut", std::vector<unsigned char>(full.begin(), full.begin() + 10), false},
        {"empty file", {}, false},
        {"huge count",
         {0xFF, 0xFF, 0xFF, 0xFF, 40, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x00, 0x70, 0x42, 1, 2},
         false},
        {"huge minimum capacity",
         {0, 0, 0, 0, 40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x70, 0x42},
         false},
        {"huge element size",
         {1, 0, 0, 0, 0, 0, 0, 0xF0, 1, 0, 0, 0, 0x00, 0x00, 0x70, 0x42, 1, 2, 3},
         false},
        {"huge element size, no elements",
         {0, 0, 0, 0, 0, 0xD8, 0xFF, 0xF7, 0, 0, 0, 0, 0x00, 0x00, 0x70, 0x42},
         false},
        {"minimum capacity of 80 MiB",
         {0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0x20, 0, 0x00, 0x00, 0x70, 0x42},
         false},
        {"compact short", {2, 0, 0, 0, 3, 1, 2, 3, 4, 5}, true},
        {"compact header cut", {2, 0, 0}, true},
    };
    for (auto& c : cases) {
        std::string path = dir.file("damaged.bin");
        writebytes(path, c.bytes);
        bool ok = true;
        // Each damaged file must give ok false and still return a usable empty array: capacity at
        // least one, and an element size of at most 40, so a huge size from the header is not
        // kept.
        dynarray a = c.compact ? dynarrayloadcompact(path.c_str(), &ok) : dynarrayload(path.c_str(), &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(a.count, 0u) << c.what;
        EXPECT_GE(a.capacity, 1u) << c.what;
        EXPECT_LE(a.elemsize, 40u) << c.what;
        int v = 7;
        // Appending when the element size is 4 shows that the returned array can still grow.
        if (a.elemsize == sizeof v) dynarrayappend(&a, &v);  // the result is usable
        dynarrayrelease(a);
    }
    bool ok = true;
    // A missing file must fail like a damaged one, with both loaders.
    dynarray missing = dynarrayload(dir.file("absent.bin").c_str(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(missing.count, 0u);
    dynarrayrelease(missing);
    ok = true;
    dynarray missingcompact = dynarrayloadcompact(dir.file("absent.bin").c_str(), &ok);
    EXPECT_FALSE(ok);
    dynarrayrelease(missingcompact);
}

TEST(DynarrayFile, AHeaderMayAskForAtMost64MiBBeyondItsElements) {
    testtempdir dir;
    // Element size 64 with one element in the file: a minimum capacity of 2^20 + 1 asks for
    // exactly 64 MiB beyond it, one more element is refused.
    struct {
        uint32_t mincapacity;
        bool ok;
    } cases[] = {{(1u << 20) + 1, true}, {(1u << 20) + 2, false}};
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes = {1, 0, 0, 0, 64, 0, 0, 0};
        // The minimum is written least significant byte first, matching the little-endian header.
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(c.mincapacity >> (8 * k)));
        for (unsigned char b : {0x00, 0x00, 0x70, 0x42}) bytes.push_back(b);
        for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<unsigned char>(i + 1));
        std::string path = dir.file("min.bin");
        writebytes(path, bytes);
        // ok starts at the opposite of the expected result, so the check fails unless the loader
        // sets it.
        bool ok = !c.ok;
        dynarray a = dynarrayload(path.c_str(), &ok);
        EXPECT_EQ(ok, c.ok) << c.mincapacity;
        if (c.ok) {
            EXPECT_EQ(a.count, 1u);
            EXPECT_EQ(a.capacity, c.mincapacity);
            EXPECT_EQ(std::memcmp(a.data, bytes.data() + 16, 64), 0);
        } else {
            // A refused header still yields an empty array with the header's element size and
            // capacity 1.
            EXPECT_EQ(a.count, 0u);
            EXPECT_EQ(a.capacity, 1u);
            EXPECT_EQ(a.elemsize, 64u);
        }
        dynarrayrelease(a);
    }
}

TEST(DynarrayFile, OddGrowthInAFileStillKeepsRoomForEveryElement) {
    testtempdir dir;
    // growth 1000.0f (0x447A0000) would give a fill target above one.
    std::vector<unsigned char> bytes = {2,    0,    0,    0,    4, 0, 0, 0, 1, 0, 0, 0,
                                        0x00, 0x00, 0x7A, 0x44, 1, 0, 0, 0, 2, 0, 0, 0};
    std::string path = dir.file("growth.bin");
    writebytes(path, bytes);
    bool ok = false;
    dynarray a = dynarrayload(path.c_str(), &ok);
    EXPECT_TRUE(ok);
    // Both elements must fit even though a fill target above one would size the array below its
    // count.
    EXPECT_GE(a.capacity, 2u);
    for (int i = 3; i < 20; ++i) {
        dynarrayappend(&a, &i);
        ASSERT_GT(a.capacity, 0u);
        // Each append of 3 through 19 must keep the capacity at or above the count, whatever
        // growth the file set.
        ASSERT_GE(a.capacity, a.count);
    }
    EXPECT_EQ(contents(a).front(), 1);
    EXPECT_EQ(contents(a).back(), 19);
    dynarrayrelease(a);
}

TEST(DynarrayFile, GrowthJustAboveMinusHundredKeepsTheStorageBounded) {
    testtempdir dir;
    // growth -99.99999f (0xC2C7FFFF): a fill target of 4e-8, so the growth rule alone would
    // ask for 25 million times the elements (100 GB for these 100 of 40 bytes).
    std::vector<unsigned char> bytes = {100, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xC7, 0xC2};
    for (int i = 0; i < 100 * 40; ++i) bytes.push_back(static_cast<unsigned char>(i * 7));
    std::string path = dir.file("growth.bin");
    writebytes(path, bytes);
    bool ok = false;
    dynarray a = dynarrayload(path.c_str(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(a.count, 100u);
    EXPECT_GE(a.capacity, 100u);
    // The capacity's bytes may exceed the 4000 element bytes by at most 2^26, which is 64 MiB, the
    // same extra limit a header's minimum gets.
    EXPECT_LE(static_cast<uint64_t>(a.capacity) * a.elemsize, 100u * 40 + (uint64_t(1) << 26));
    EXPECT_EQ(std::memcmp(a.data, bytes.data() + 16, 100 * 40), 0);
    // The whole capacity is really there.
    std::memset(a.data, 0, static_cast<size_t>(a.capacity) * a.elemsize);
    // Growing by appends keeps within the same bound per step.
    record40 r{};
    while (a.count < a.capacity) dynarrayappend(&a, &r);
    // The array is now filled exactly to capacity, so the next append must reallocate.
    uint32_t full = a.capacity;
    dynarrayappend(&a, &r);
    EXPECT_GT(a.capacity, full);
    // The growth step is bounded like the load: at most 64 MiB of new slots, even though this
    // growth value alone would ask for far more.
    EXPECT_LE(static_cast<uint64_t>(a.capacity - full) * a.elemsize, uint64_t(1) << 26);
    std::memset(a.data, 0, static_cast<size_t>(a.capacity) * a.elemsize);
    dynarrayrelease(a);
}

TEST(DynarrayFile, FailedSaveLeavesNothingAndKeepsTheOldFile) {
    testtempdir dir;
    dynarray a = intarray({1, 2});
    // Both savers must fail when the directory is missing, and neither may leave a temporary file
    // or the directory behind.
    EXPECT_FALSE(dynarraysavecompact(&a, dir.file("no-such-dir/out.bin").c_str()));
    EXPECT_FALSE(dynarraysave(&a, dir.file("no-such-dir/out.bin").c_str()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 0);
    std::string path = dir.file("out.bin");
    // A three-byte file stands in the way; the save must replace it whole with the 16-byte header
    // plus two 4-byte ints.
    writebytes(path, {9, 9, 9});
    ASSERT_TRUE(dynarraysave(&a, path.c_str()));
    EXPECT_EQ(readbytes(path).size(), 16u + 8);
    dynarrayrelease(a);
}
