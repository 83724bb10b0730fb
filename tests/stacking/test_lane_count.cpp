// How many lanes a job prepares its frames on by default, and the lanes folding frames band by
// band in list order.

#include "stacking/job/LaneCount.h"
#include "stacking/job/OrderedLanes.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace nightcomb;

namespace {

constexpr std::int64_t MB = 1024 * 1024;

struct LaneCase {
    const char* name;
    int threads;
    std::int64_t available;
    std::int64_t frame;
    int lanes;
};

}  // namespace

TEST(LaneCount, OneLanePerThreadAsFarAsHalfTheMemoryHoldsTheirFrames) {
    const LaneCase cases[] = {
        {"every thread when memory is plenty", 16, 16000 * MB, 3 * MB, 16},
        {"one thread, one lane", 1, 16000 * MB, 3 * MB, 1},
        {"no thread counted still makes one lane", 0, 16000 * MB, 3 * MB, 1},
        // 6 frames of 100 MB a lane against 1200 MB (half of 2400): two lanes.
        {"memory caps the lanes", 16, 2400 * MB, 100 * MB, 2},
        {"just below a third lane's share", 16, 3599 * MB, 100 * MB, 2},
        {"a third lane's share exactly", 16, 3600 * MB, 100 * MB, 3},
        {"not even one lane fits: still one", 16, 100 * MB, 100 * MB, 1},
        {"memory not known: every thread", 8, 0, 100 * MB, 8},
        {"frame size not known: every thread", 8, 100 * MB, 0, 8},
    };
    for (const LaneCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lanes_for(c.threads, c.available, c.frame), c.lanes);
    }
}

// Pins counting every CPU of the machine instead of those the process may run on (taskset).
TEST(LaneCount, CountsOnlyTheCpusOfTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    int first = -1;
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c) {
        if (CPU_ISSET(c, &original)) {
            first = c;
        }
    }
    ASSERT_GE(first, 0);
    // On a thread of its own: the affinity is per thread, and the test's must not change.
    int counted = 0;
    std::thread probe([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof(one), &one) == 0) {
            counted = usable_hardware_threads();
        }
    });
    probe.join();
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(usable_hardware_threads(), CPU_COUNT(&original));
}

TEST(LaneCount, AvailableMemoryIsKnownHere) {
    EXPECT_GT(available_memory_bytes(), 0);
}

// Pins a band folded out of list order, or by two lanes at once: each band must see the items
// exactly in order, whichever lane made them and however long making each took.
TEST(OrderedLanesFold, EveryBandTakesTheItemsInListOrder) {
    constexpr int ITEMS = 60;
    constexpr int BANDS = 5;
    for (const int lanes : {0, 1, 2, 7}) {
        SCOPED_TRACE(lanes);
        std::vector<std::vector<int>> seen(BANDS);
        std::vector<std::atomic<int>> inside(BANDS);
        std::atomic<bool> overlapped{false};
        {
            OrderedLanes<int> ordered(
                0, ITEMS, lanes,
                [](int, int i) {
                    // Later items are often made faster than earlier ones.
                    std::this_thread::sleep_for(std::chrono::microseconds((ITEMS - i) % 7 * 50));
                    return i * 10;
                },
                [&](int i, const int& item, int band) {
                    if (inside[static_cast<size_t>(band)].fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    EXPECT_EQ(item, i * 10);
                    seen[static_cast<size_t>(band)].push_back(i);
                    inside[static_cast<size_t>(band)].fetch_sub(1);
                },
                BANDS);
            for (int i = 0; i < ITEMS; ++i) {
                EXPECT_EQ(ordered.take(i), i * 10);
            }
        }
        EXPECT_FALSE(overlapped);
        for (int b = 0; b < BANDS; ++b) {
            SCOPED_TRACE(b);
            ASSERT_EQ(seen[static_cast<size_t>(b)].size(), static_cast<size_t>(ITEMS));
            for (int i = 0; i < ITEMS; ++i) {
                EXPECT_EQ(seen[static_cast<size_t>(b)][static_cast<size_t>(i)], i);
            }
        }
    }
}

// Pins a lane left waiting forever for a band behind an item whose making threw: the error
// comes back from take() and the items after it are still folded and handed out.
TEST(OrderedLanesFold, AnItemThatThrowsHoldsUpNoBand) {
    for (const int lanes : {0, 3}) {
        SCOPED_TRACE(lanes);
        std::vector<int> folded;
        OrderedLanes<int> ordered(
            0, 10, lanes,
            [](int, int i) {
                if (i == 4) {
                    throw std::runtime_error("broken");
                }
                return i;
            },
            [&](int i, const int&, int band) {
                if (band == 1) {
                    folded.push_back(i);
                }
            },
            2);
        for (int i = 0; i < 10; ++i) {
            if (i == 4) {
                EXPECT_THROW(ordered.take(i), std::runtime_error);
            } else {
                EXPECT_EQ(ordered.take(i), i);
            }
        }
        EXPECT_EQ(folded, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9}));
    }
}
