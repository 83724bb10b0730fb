/*
 * Lists, reads and sets a camera's V4L2 controls through the ioctls of the device it owns. Listing
 * and setting by name walk the driver's controls the same way and derive names with the same
 * function, so a listed name can be found again. Values cross the interface in scaled units,
 * except in the raw calls, which take and return the device's integers. Both ways of setting end
 * in _send, which writes and then reads back what the device holds. Nothing is cached: each call
 * asks the device anew.
 */
#include "capture/V4l2Controls.h"

#include <linux/videodev2.h>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace nightcomb {

namespace {

QString error_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The length is bounded by the field because a name that fills it may have no terminating zero.
QString name_of(const v4l2_queryctrl& query) {
    const auto* text = reinterpret_cast<const char*>(query.name);
    return v4l2_control_key(
        QString::fromUtf8(text, static_cast<int>(strnlen(text, sizeof query.name))));
}

// Kinds whose value fits the 32-bit field of v4l2_control; buttons, strings, 64-bit integers and
// class headings are left out of both list() and set().
bool listed_kind(std::uint32_t type) {
    return type == V4L2_CTRL_TYPE_INTEGER || type == V4L2_CTRL_TYPE_BOOLEAN ||
           type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

// A disabled control counts as read-only too, so it is still listed but _send refuses it.
bool is_read_only(const v4l2_queryctrl& query) {
    return (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) != 0;
}

}  // namespace

// Each run of other characters becomes one underscore, and none is put at the start or the end:
// "White Balance, Auto" gives "white_balance_auto". A name without ASCII letters or digits gives
// an empty key.
QString v4l2_control_key(const QString& device_name) {
    QString key;
    bool gap = false;
    for (const QChar c : device_name) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            if (gap && !key.isEmpty()) {
                key += QLatin1Char('_');
            }
            gap = false;
            key += c.toLower();
        } else {
            gap = true;
        }
    }
    return key;
}

V4l2Scale v4l2_scale_of(std::uint32_t id) {
    // V4L2 counts this exposure in units of 100 microseconds, so a raw 156 is 15.6 ms.
    if (id == V4L2_CID_EXPOSURE_ABSOLUTE) {
        return V4l2Scale{0.1, QStringLiteral("ms")};
    }
    return V4l2Scale{};
}

V4l2Controls::V4l2Controls(std::unique_ptr<V4l2Device> device) : _device(std::move(device)) {}

std::optional<CameraControl> V4l2Controls::_describe(const v4l2_queryctrl& query) {
    if (!listed_kind(query.type)) {
        return std::nullopt;
    }
    const V4l2Scale scale = v4l2_scale_of(query.id);
    CameraControl control;
    control.name = name_of(query);
    control.unit = scale.unit;
    control.minimum = query.minimum * scale.per_unit;
    control.maximum = query.maximum * scale.per_unit;
    // A driver may report a step of 0; one raw unit then stands in, so the step is never zero.
    control.step = (query.step > 0 ? query.step : 1) * scale.per_unit;
    control.default_value = query.default_value * scale.per_unit;
    // Inactive is only reported here: _send does not check it and leaves the refusal to the
    // driver.
    control.inactive = (query.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0;
    control.read_only = is_read_only(query);
    switch (query.type) {
        case V4L2_CTRL_TYPE_BOOLEAN:
            control.kind = CameraControl::Kind::Switch;
            break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            control.kind = CameraControl::Kind::Menu;
            control.step = 1.0;
            for (std::int32_t index = query.minimum; index <= query.maximum; ++index) {
                v4l2_querymenu item{};
                item.id = query.id;
                item.index = static_cast<std::uint32_t>(index);
                // A gap in the menu (exposure_auto has no 0 and 2 on most webcams) answers
                // EINVAL and is not offered.
                if (_device->ioctl(VIDIOC_QUERYMENU, &item) != 0) {
                    continue;
                }
                // The name and the value share a union in v4l2_querymenu, so the control's type
                // decides which one may be read.
                const QString label =
                    query.type == V4L2_CTRL_TYPE_MENU
                        ? QString::fromUtf8(
                              reinterpret_cast<const char*>(item.name),
                              static_cast<int>(strnlen(reinterpret_cast<const char*>(item.name),
                                                       sizeof item.name)))
                        : QString::number(static_cast<qlonglong>(item.value));
                // The item carries the driver's index, not its position in the list: with items 1
                // and 3 only, the second is still set as 3.
                control.menu.push_back({double(index), label});
            }
            break;
        default:
            control.kind = CameraControl::Kind::Number;
            break;
    }
    // A control that cannot be read shows its default, so the value listed is not proof of what
    // the device holds.
    const auto value = get_raw(query.id);
    control.value = (value ? *value : query.default_value) * scale.per_unit;
    return control;
}

std::vector<CameraControl> V4l2Controls::list() {
    std::vector<CameraControl> controls;
    v4l2_queryctrl query{};
    // The flag alone asks for the first control. The driver writes the id it found into the query,
    // and setting the flag again asks for the next higher one; without it the same control would
    // come back forever.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // The walk ends with EINVAL after the last control.
    while (_device->ioctl(VIDIOC_QUERYCTRL, &query) == 0) {
        if (auto control = _describe(query)) {
            controls.push_back(std::move(*control));
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return controls;
}

std::optional<std::int32_t> V4l2Controls::get_raw(std::uint32_t id) {
    v4l2_control control{};
    control.id = id;
    if (_device->ioctl(VIDIOC_G_CTRL, &control) != 0) {
        return std::nullopt;
    }
    return control.value;
}

// A disabled control counts as absent, a read-only one as present.
bool V4l2Controls::has(std::uint32_t id) {
    v4l2_queryctrl query{};
    query.id = id;
    return _device->ioctl(VIDIOC_QUERYCTRL, &query) == 0 &&
           (query.flags & V4L2_CTRL_FLAG_DISABLED) == 0;
}

ControlResult V4l2Controls::_send(const v4l2_queryctrl& query, const QString& name,
                                  std::int32_t value) {
    const V4l2Scale scale = v4l2_scale_of(query.id);
    ControlResult result;
    // Until the read-back succeeds the result carries the value asked for, in scaled units, also
    // when the control is refused.
    result.value = value * scale.per_unit;
    if (is_read_only(query)) {
        result.reason = QStringLiteral("%1 is read-only on this camera").arg(name);
        return result;
    }
    v4l2_control control{};
    control.id = query.id;
    control.value = value;
    if (const int error = _device->ioctl(VIDIOC_S_CTRL, &control); error != 0) {
        result.reason = QStringLiteral("%1 = %2 refused: %3")
                            .arg(name)
                            .arg(result.value)
                            .arg(error_text(error));
        // A menu refuses an index it has no item for with EINVAL, so the reason then lists the
        // indexes that can be chosen.
        if (error == EINVAL && query.type == V4L2_CTRL_TYPE_MENU) {
            if (const auto described = _describe(query)) {
                QStringList items;
                for (const auto& item : described->menu) {
                    items << QStringLiteral("%1 %2").arg(item.value).arg(item.name);
                }
                result.reason += QStringLiteral(" (its items: %1)").arg(items.join(", "));
            }
        }
        return result;
    }
    // The device may have clamped or stepped it: what it holds now is what counts.
    const auto held = get_raw(query.id);
    // The write itself succeeded, so this counts as taken, with the requested value standing and
    // the reason telling that it is unconfirmed.
    if (!held) {
        result.reason = QStringLiteral("%1 was sent but cannot be read back").arg(name);
        result.taken = true;
        return result;
    }
    result.taken = true;
    result.value = *held * scale.per_unit;
    return result;
}

// Takes the device's own integer, but a result from _send is scaled: an absolute exposure set to
// 156 comes back as 15.6.
ControlResult V4l2Controls::set_raw(std::uint32_t id, std::int32_t value) {
    v4l2_queryctrl query{};
    query.id = id;
    if (const int error = _device->ioctl(VIDIOC_QUERYCTRL, &query); error != 0) {
        ControlResult result;
        result.value = value;
        result.reason = QStringLiteral("the camera has no control 0x%1: %2")
                            .arg(id, 8, 16, QLatin1Char('0'))
                            .arg(error_text(error));
        return result;
    }
    return _send(query, name_of(query), value);
}

ControlResult V4l2Controls::set(const QString& name, double value) {
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (_device->ioctl(VIDIOC_QUERYCTRL, &query) == 0) {
        // Should two controls reduce to the same key, the first in the driver's order is set.
        if (listed_kind(query.type) && name_of(query) == name) {
            const double raw = value / v4l2_scale_of(query.id).per_unit;
            // Bounded to 32 bits before the cast, which could not hold a larger number; the
            // control's own range is left to the driver. Rounding, not truncating, keeps 15.6 ms
            // at 156 even if the division lands just below it.
            const double bounded = std::clamp(raw, -2147483648.0, 2147483647.0);
            return _send(query, name, static_cast<std::int32_t>(std::lround(bounded)));
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ControlResult result;
    result.value = value;
    result.reason = QStringLiteral("no control named %1").arg(name);
    return result;
}

}  // namespace nightcomb
