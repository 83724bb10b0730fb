#pragma once
// Work on the items of a list done by helper threads ("lanes") and handed back strictly in list
// order, so whatever the caller folds them into comes out as from a sequential loop. The lanes
// claim items in order and at most `lanes + 1` items are claimed but not yet taken, so memory
// stays bounded whatever the length of the list. With no lanes, take() does the work itself on
// the caller's thread. The owner calls take(); the destructor stops and joins the lanes.
//
// With a fold, the lanes also fold each item into the owner's accumulator, band by band (rows of
// an image, say): every band takes the items strictly in list order, one thread at a time, so a
// lane that has made item i folds band b as soon as the lane of item i - 1 has left it. Each band
// then sees exactly the sequence a sequential loop would, while the folding of one item is spread
// over the lanes instead of holding up the owner's thread.

#include "stacking/registration/TwoPassWarp.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace nightcomb {

template <typename T>
class OrderedLanes {
  public:
    // work(lane, i) makes item i on lane `lane` (0 on the caller's thread without lanes); items
    // first..count-1 are made, in that order of claiming.
    using Work = std::function<T(int lane, int i)>;
    // fold(i, item, band) folds band `band` of item i; called for every band of every item
    // made without an error, on a lane or in take().
    using Fold = std::function<void(int i, const T& item, int band)>;

    OrderedLanes(int first, int count, int lanes, Work work, Fold fold = nullptr, int bands = 1)
        : _work(std::move(work)),
          _fold(std::move(fold)),
          _count(count),
          _bands(_fold ? std::max(1, bands) : 0),
          _next_claim(first),
          _next_take(first),
          _band_next(static_cast<size_t>(_bands), first),
          _band_free(std::make_unique<std::condition_variable[]>(static_cast<size_t>(_bands))) {
        if (lanes <= 0) {
            return;
        }
        // One item more than there are lanes, so a lane that finishes while the owner is still
        // folding can start the next item instead of waiting.
        _window = lanes + 1;
        _threads.reserve(static_cast<size_t>(lanes));
        try {
            for (int k = 0; k < lanes; ++k) {
                _threads.emplace_back(&OrderedLanes::_lane, this, k);
            }
        } catch (...) {
            // The destructor does not run for a half-made object: join what was started.
            _stop_and_join();
            throw;
        }
    }
    ~OrderedLanes() { _stop_and_join(); }
    OrderedLanes(const OrderedLanes&) = delete;
    OrderedLanes& operator=(const OrderedLanes&) = delete;

    // Item i; i runs first, first + 1, ... without gaps. Rethrows what making it threw.
    T take(int i) {
        Slot slot;
        if (_threads.empty()) {
            slot = _make(0, i);
            _fold_bands(i, &slot);
        } else {
            std::unique_lock<std::mutex> lock(_mutex);
            _ready_to_take.wait(lock, [this, i] { return _ready.count(i) != 0; });
            auto it = _ready.find(i);
            slot = std::move(it->second);
            _ready.erase(it);
            _next_take = i + 1;
            lock.unlock();
            // One more item may now be claimed: one lane is enough to claim it.
            _claimable.notify_one();
        }
        if (slot.error) {
            std::rethrow_exception(slot.error);
        }
        return std::move(slot.item);
    }

  private:
    struct Slot {
        T item{};
        std::exception_ptr error;
    };

    Slot _make(int lane, int i) {
        Slot slot;
        try {
            slot.item = _work(lane, i);
        } catch (...) {
            slot.error = std::current_exception();
        }
        return slot;
    }

    void _lane(int lane) {
        // Every lane has a frame of its own to work on: a warp spreading over the cores would
        // only take turns with the other lanes.
        set_warps_on_this_thread(true);
        for (;;) {
            int i = 0;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _claimable.wait(lock, [this] {
                    return _stop || _next_claim >= _count || _next_claim < _next_take + _window;
                });
                if (_stop || _next_claim >= _count) {
                    return;
                }
                i = _next_claim++;
            }
            Slot slot = _make(lane, i);
            if (!_fold_bands(i, &slot)) {
                return;  // stopped while waiting for a band
            }
            bool awaited = false;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _ready.emplace(i, std::move(slot));
                // The owner takes the items in order: it waits for no other than this one.
                awaited = i == _next_take;
            }
            if (awaited) {
                _ready_to_take.notify_one();
            }
        }
    }

    // Folds every band of item i, each once the item before it has left the band; false when
    // stopped first. A fold that throws leaves the item's error in the slot, and its later bands
    // unfolded, but still hands every band on, so the items after it are not held up.
    bool _fold_bands(int i, Slot* slot) {
        for (int band = 0; band < _bands; ++band) {
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _band_free[static_cast<size_t>(band)].wait(lock, [this, i, band] {
                    return _stop || _band_next[static_cast<size_t>(band)] == i;
                });
                if (_stop) {
                    return false;
                }
            }
            if (!slot->error) {
                try {
                    _fold(i, slot->item, band);
                } catch (...) {
                    slot->error = std::current_exception();
                }
            }
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _band_next[static_cast<size_t>(band)] = i + 1;
            }
            // Only the lanes waiting for this band are woken, not every lane at every hand-over.
            _band_free[static_cast<size_t>(band)].notify_all();
        }
        return true;
    }

    void _stop_and_join() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _claimable.notify_all();
        _ready_to_take.notify_all();
        for (int band = 0; band < _bands; ++band) {
            _band_free[static_cast<size_t>(band)].notify_all();
        }
        for (std::thread& t : _threads) {
            t.join();
        }
        _threads.clear();
    }

    const Work _work;
    const Fold _fold;
    const int _count;
    const int _bands;  // 0 without a fold
    int _window = 1;
    std::vector<std::thread> _threads;

    std::mutex _mutex;
    // Each wakes only the threads that wait for it: lanes that may claim the next item, the
    // owner waiting for the item it takes next, the lanes waiting for one band.
    std::condition_variable _claimable;
    std::condition_variable _ready_to_take;
    int _next_claim;             // guarded by _mutex
    int _next_take;              // guarded by _mutex
    bool _stop = false;          // guarded by _mutex
    std::map<int, Slot> _ready;  // guarded by _mutex; never more than _window entries
    std::vector<int> _band_next;  // guarded by _mutex: per band, the item it takes next
    std::unique_ptr<std::condition_variable[]> _band_free;  // per band
};

}  // namespace nightcomb
