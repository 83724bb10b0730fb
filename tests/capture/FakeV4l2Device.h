/*
 * Listing text is parsed into a map of controls, the map sits in a state object, and the device
 * answers ioctl requests from that state. ioctl takes the mutex once and hands the request to a
 * private handler, so the handlers run with the lock held and must not take it again. Results come
 * back as the return value, 0 or an errno code, and errno itself is left alone. An accepted write
 * updates the stored value and then the inactive flags that depend on it; before the first such
 * write the flags are those of the listing.
 */
#pragma once
// A Video4Linux device that answers from a recorded `v4l2-ctl --list-ctrls-menus` listing, as
// the kernel's control code does: integers clamped to their range and rounded to their step,
// a menu item the camera lacks refused with EINVAL, a value set on an inactive control kept.
// Two dependencies of UVC webcams are played: the white balance temperature is inactive while
// its automatic is on, the absolute exposure while the exposure is not manual. Every request is
// counted (VIDIOC_STREAMON shows a stream restart). Its state is shared with the test under a
// mutex, since the capture thread may drive it.

#include "capture/V4l2Device.h"

#include <linux/videodev2.h>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace nightcomb::test {

// The menu is keyed by item index and may have gaps: an index counts as offered only if it has an
// entry here, whatever minimum and maximum say.
struct FakeV4l2Control {
    std::uint32_t id = 0;
    QString name;
    std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t step = 1;
    std::int32_t default_value = 0;
    std::int32_t value = 0;
    std::uint32_t flags = 0;
    std::map<std::uint32_t, QString> menu;
};

struct FakeV4l2State {
    std::mutex mutex;
    std::map<std::uint32_t, FakeV4l2Control> controls;         // by id, the walk's order
    std::map<unsigned long, int> calls;                        // requests by kind
    std::vector<std::pair<std::uint32_t, std::int32_t>> sets;  // every VIDIOC_S_CTRL asked for
    // Answered to every VIDIOC_S_CTRL of this id instead of taking it (0: none).
    std::uint32_t refuse_id = 0;
    // Returned as it stands, so it has to be nonzero to read as a refusal; with 0 the write
    // reports success while the value stays unchanged.
    int refuse_error = 0;

    // Locks the mutex itself, so the caller must not hold it. A request kind not seen so far is
    // inserted with 0, which is why this is not const.
    int count(unsigned long request) {
        std::lock_guard<std::mutex> lock(mutex);
        return calls[request];
    }
    // Returns a copy made under the lock, so a test can walk it while another thread goes on
    // appending.
    std::vector<std::pair<std::uint32_t, std::int32_t>> sets_copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return sets;
    }
};

// The listing's controls, with the class headings ("User Controls") as the class controls
// the kernel walks through too.
inline std::map<std::uint32_t, FakeV4l2Control> parse_v4l2_listing(const QString& text) {
    // Captures name, id, type and the remaining text: "gain 0x00980913 (int) : min=0 max=100"
    // gives gain, 0x00980913, int and " min=0 max=100". The id must have eight lowercase hex
    // digits.
    static const QRegularExpression control_line(
        QStringLiteral(R"(^\s*(\w+) (0x[0-9a-f]{8}) \((\w+)\)\s*:(.*)$)"));
    static const QRegularExpression menu_line(QStringLiteral(R"(^\s+(\d+): (.*)$)"));
    // A value ends at the first space, so "value=1 (Manual Mode)" yields just value and 1.
    static const QRegularExpression pair(QStringLiteral(R"((\w+)=(\S+))"));
    std::map<std::uint32_t, FakeV4l2Control> controls;
    // Points into the map, which is sound because std::map entries do not move when others are
    // inserted.
    FakeV4l2Control* last = nullptr;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed() == QLatin1String("User Controls") ||
            line.trimmed() == QLatin1String("Camera Controls")) {
            FakeV4l2Control heading;
            // A class id is lower than the ids of the controls in its class, so the walk by id
            // meets the heading first.
            heading.id =
                line.trimmed().startsWith('U') ? V4L2_CID_USER_CLASS : V4L2_CID_CAMERA_CLASS;
            heading.name = line.trimmed();
            heading.type = V4L2_CTRL_TYPE_CTRL_CLASS;
            heading.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
            controls[heading.id] = heading;
            // Menu lines directly after a heading belong to no control and are dropped.
            last = nullptr;
            continue;
        }
        if (const auto m = control_line.match(line); m.hasMatch()) {
            FakeV4l2Control c;
            c.name = m.captured(1);
            c.id = m.captured(2).toUInt(nullptr, 16);
            const QString type = m.captured(3);
            // A type not named here is handled as a plain integer.
            c.type = type == QLatin1String("bool")      ? V4L2_CTRL_TYPE_BOOLEAN
                     : type == QLatin1String("menu")    ? V4L2_CTRL_TYPE_MENU
                     : type == QLatin1String("intmenu") ? V4L2_CTRL_TYPE_INTEGER_MENU
                                                        : V4L2_CTRL_TYPE_INTEGER;
            // Set before the pairs are read, so a bool line without a range gets 0 to 1 and an
            // explicit max still wins.
            if (c.type == V4L2_CTRL_TYPE_BOOLEAN) {
                c.maximum = 1;
            }
            auto it = pair.globalMatch(m.captured(4));
            while (it.hasNext()) {
                const auto p = it.next();
                const QString key = p.captured(1);
                const QString value = p.captured(2);
                if (key == QLatin1String("flags")) {
                    // Flags add up: "inactive,read-only" sets both bits, and an unlisted name adds
                    // none.
                    for (const QString& flag : value.split(QLatin1Char(','))) {
                        c.flags |= flag == QLatin1String("inactive")    ? V4L2_CTRL_FLAG_INACTIVE
                                   : flag == QLatin1String("read-only") ? V4L2_CTRL_FLAG_READ_ONLY
                                   : flag == QLatin1String("disabled")  ? V4L2_CTRL_FLAG_DISABLED
                                                                        : 0u;
                    }
                    continue;
                }
                const std::int32_t number = value.toInt();
                if (key == QLatin1String("min"))
                    c.minimum = number;
                if (key == QLatin1String("max"))
                    c.maximum = number;
                if (key == QLatin1String("step"))
                    c.step = number;
                if (key == QLatin1String("default"))
                    c.default_value = number;
                if (key == QLatin1String("value"))
                    c.value = number;
            }
            // Takes the address of the map's copy, since c ends with this block. A repeated id
            // replaces the earlier control, menu included.
            last = &(controls[c.id] = c);
            continue;
        }
        if (const auto m = menu_line.match(line); m.hasMatch() && last != nullptr) {
            last->menu[m.captured(1).toUInt()] = m.captured(2);
        }
    }
    return controls;
}

// If the file cannot be opened the result is empty, which parses to no controls at all.
inline QString read_v4l2_listing(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The recorded listing of a typical UVC webcam, in tests/capture/data.
inline QString uvc_webcam_listing() {
    return read_v4l2_listing(
        QStringLiteral(NIGHTCOMB_SOURCE_DIR "/tests/capture/data/uvc_webcam_controls.txt"));
}

class FakeV4l2Device : public V4l2Device {
  public:
    explicit FakeV4l2Device(std::shared_ptr<FakeV4l2State> state) : _state(std::move(state)) {}

    int ioctl(unsigned long request, void* argument) override {
        std::lock_guard<std::mutex> lock(_state->mutex);
        // Counted before dispatch, so failed and unsupported requests count too.
        ++_state->calls[request];
        switch (request) {
            case VIDIOC_QUERYCTRL:
                return _query(*static_cast<v4l2_queryctrl*>(argument));
            case VIDIOC_QUERYMENU:
                return _query_menu(*static_cast<v4l2_querymenu*>(argument));
            case VIDIOC_G_CTRL:
                return _get(*static_cast<v4l2_control*>(argument));
            case VIDIOC_S_CTRL:
                return _set(*static_cast<v4l2_control*>(argument));
            case VIDIOC_STREAMON:
            case VIDIOC_STREAMOFF:
                return 0;
            default:
                return ENOTTY;
        }
    }

  private:
    // The UVC dependencies: a control that is inactive unless another holds a value.
    struct Rule {
        std::uint32_t dependent;
        std::uint32_t master;
        std::int32_t active_when;
    };
    // With the first rule, writing 1 to the automatic white balance marks the temperature
    // inactive, and writing 0 makes it active again.
    static constexpr Rule kRules[] = {
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, 0},
        {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
    };

    void _apply_rules() {
        for (const Rule& rule : kRules) {
            auto dependent = _state->controls.find(rule.dependent);
            auto master = _state->controls.find(rule.master);
            // A rule applies only if the listing has both controls; otherwise the flags stay as
            // they were.
            if (dependent == _state->controls.end() || master == _state->controls.end()) {
                continue;
            }
            if (master->second.value == rule.active_when) {
                dependent->second.flags &= ~std::uint32_t(V4L2_CTRL_FLAG_INACTIVE);
            } else {
                dependent->second.flags |= V4L2_CTRL_FLAG_INACTIVE;
            }
        }
    }

    int _query(v4l2_queryctrl& query) {
        const std::uint32_t id =
            query.id & ~std::uint32_t(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        // With the next flag, upper_bound finds the first id above the given one, so starting at 0
        // and passing back each returned id visits the whole map and ends with EINVAL. Without it
        // the id must match exactly.
        auto it = (query.id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0 ? _state->controls.upper_bound(id)
                                                             : _state->controls.find(id);
        if (it == _state->controls.end()) {
            return EINVAL;
        }
        const FakeV4l2Control& c = it->second;
        // Clears the caller's request, which is possible because the id was already taken out; the
        // zeros also terminate the name, cut to one byte less than its field.
        query = v4l2_queryctrl{};
        query.id = c.id;
        query.type = c.type;
        const QByteArray name = c.name.toUtf8();
        std::strncpy(reinterpret_cast<char*>(query.name), name.constData(), sizeof query.name - 1);
        query.minimum = c.minimum;
        query.maximum = c.maximum;
        query.step = c.step;
        query.default_value = c.default_value;
        query.flags = c.flags;
        return 0;
    }

    int _query_menu(v4l2_querymenu& item) {
        auto it = _state->controls.find(item.id);
        if (it == _state->controls.end()) {
            return EINVAL;
        }
        auto entry = it->second.menu.find(item.index);
        if (entry == it->second.menu.end()) {
            return EINVAL;
        }
        const QByteArray name = entry->second.toUtf8();
        // Only the name is cleared, as id and index are the caller's request and must survive.
        std::memset(item.name, 0, sizeof item.name);
        std::strncpy(reinterpret_cast<char*>(item.name), name.constData(), sizeof item.name - 1);
        return 0;
    }

    int _get(v4l2_control& control) {
        auto it = _state->controls.find(control.id);
        if (it == _state->controls.end() || it->second.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
            return EINVAL;
        }
        control.value = it->second.value;
        return 0;
    }

    int _set(v4l2_control& control) {
        // Logged before the checks, so refused writes appear too, with the value as asked for and
        // not as adjusted.
        _state->sets.emplace_back(control.id, control.value);
        auto it = _state->controls.find(control.id);
        if (it == _state->controls.end() || it->second.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
            return EINVAL;
        }
        // Comes before the flag and menu checks, so the scripted error wins over theirs, but an
        // unknown id still gives EINVAL.
        if (control.id == _state->refuse_id) {
            return _state->refuse_error;
        }
        FakeV4l2Control& c = it->second;
        if ((c.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_DISABLED)) != 0) {
            return EACCES;
        }
        std::int32_t value = control.value;
        if (c.type == V4L2_CTRL_TYPE_MENU || c.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
            // A negative value becomes a huge unsigned index, which the menu does not hold, and is
            // refused like other absent items.
            if (c.menu.count(static_cast<std::uint32_t>(value)) == 0) {
                return EINVAL;
            }
        } else if (c.type == V4L2_CTRL_TYPE_BOOLEAN) {
            value = value != 0;
        } else {
            value = std::clamp(value, c.minimum, c.maximum);
            const std::int32_t step = c.step > 0 ? c.step : 1;
            // Steps count from the minimum, not from zero: with minimum 3 and step 5, a 9 becomes
            // 3 + (6 + 2) / 5 * 5 = 8.
            value = c.minimum + (value - c.minimum + step / 2) / step * step;
            // Rounding up can pass a maximum that is off the step grid: with range 0 to 10 and
            // step 4, a 10 rounds to 12 and drops back to 8.
            if (value > c.maximum) {
                value -= step;
            }
        }
        c.value = value;
        // Must follow the store, since the rules read the new value of the master control.
        _apply_rules();
        return 0;
    }

    std::shared_ptr<FakeV4l2State> _state;
};

// A fake answering from the UVC webcam's listing.
inline std::shared_ptr<FakeV4l2State> uvc_webcam_state() {
    // Parsed afresh on each call, so writes in one test do not reach the state of another.
    auto state = std::make_shared<FakeV4l2State>();
    state->controls = parse_v4l2_listing(uvc_webcam_listing());
    return state;
}

}  // namespace nightcomb::test
