#include "platform/LruCache.h"

#include <gtest/gtest.h>

#include <string>

using platform::LruCache;

// Entries used recently stay; the one least recently used (read or written)
// makes room, and the size never passes the capacity.
TEST(LruCache, ForgetsTheLeastRecentlyUsedOnly) {
    LruCache<std::string, int> cache(3);
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("c", 3);
    EXPECT_EQ(cache.get("a"), 1); // "b" is now the least recently used
    cache.put("d", 4);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.get("b"), std::nullopt);
    EXPECT_EQ(cache.get("a"), 1);
    EXPECT_EQ(cache.get("c"), 3);
    EXPECT_EQ(cache.get("d"), 4);

    cache.put("c", 30); // replaced and made recent: "a" goes next
    cache.put("e", 5);
    EXPECT_EQ(cache.get("a"), std::nullopt);
    EXPECT_EQ(cache.get("c"), 30);
    EXPECT_EQ(cache.size(), 3u);
}

TEST(LruCache, AKeyUsedThroughoutOutlivesAThousandOthers) {
    LruCache<int, int> cache(16);
    cache.put(-1, 42);
    for (int i = 0; i < 1000; ++i) {
        cache.put(i, i);
        ASSERT_EQ(cache.get(-1), 42) << "after " << i;
        ASSERT_LE(cache.size(), 16u);
    }
    EXPECT_EQ(cache.get(999), 999);
    EXPECT_EQ(cache.get(984), std::nullopt);
    LruCache<int, int> none(0);
    none.put(1, 1);
    none.put(2, 2);
    EXPECT_EQ(none.size(), 1u);
    EXPECT_EQ(none.get(2), 2);
}
