#pragma once
// Work on the items of a list done by helper threads ("lanes") and handed back strictly in list
// order, so whatever the caller folds them into comes out as from a sequential loop. The lanes
// claim items in order and at most `lanes + 1` items are claimed but not yet taken, so memory
// stays bounded whatever the length of the list. With no lanes, take() does the work itself on
// the caller's thread. The owner calls take(); the destructor stops and joins the lanes.

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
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

    OrderedLanes(int first, int count, int lanes, Work work)
        : _work(std::move(work)), _count(count), _next_claim(first), _next_take(first) {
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
        } else {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this, i] { return _ready.count(i) != 0; });
            auto it = _ready.find(i);
            slot = std::move(it->second);
            _ready.erase(it);
            _next_take = i + 1;
            lock.unlock();
            _changed.notify_all();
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
        for (;;) {
            int i = 0;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _changed.wait(lock, [this] {
                    return _stop || _next_claim >= _count || _next_claim < _next_take + _window;
                });
                if (_stop || _next_claim >= _count) {
                    return;
                }
                i = _next_claim++;
            }
            Slot slot = _make(lane, i);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _ready.emplace(i, std::move(slot));
            }
            _changed.notify_all();
        }
    }

    void _stop_and_join() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _changed.notify_all();
        for (std::thread& t : _threads) {
            t.join();
        }
        _threads.clear();
    }

    const Work _work;
    const int _count;
    int _window = 1;
    std::vector<std::thread> _threads;

    std::mutex _mutex;
    std::condition_variable _changed;
    int _next_claim;             // guarded by _mutex
    int _next_take;              // guarded by _mutex
    bool _stop = false;          // guarded by _mutex
    std::map<int, Slot> _ready;  // guarded by _mutex; never more than _window entries
};

}  // namespace nightcomb
