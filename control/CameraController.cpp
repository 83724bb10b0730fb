/*
 * Keeps the camera list and the chosen camera's controls, region and facts, and relays between the
 * window's signals and the functions in _services. A search runs on its own thread and hands its
 * result to the GUI thread through a lock, a flag and a polling timer. Choosing or reconnecting
 * marks the camera fresh, and its next report then sends the remembered settings once. Requests
 * for a control or region go out through _services, and state is stored and shown from the answer,
 * since the camera may refuse or adjust a value. Accepted values are kept per camera name in
 * _remembered.
 */
#include "control/CameraController.h"

#include "app/Console.h"
#include "app/Language.h"
#include "control/CameraDisplay.h"

#include <QJsonArray>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

namespace nightcomb {

namespace {

// Keys inside one camera's remembered entry: "controls" holds an object of control name to value,
// "region" an array of x, y, width and height.
const QString kControls = QStringLiteral("controls");
const QString kRegion = QStringLiteral("region");
// How often the GUI thread looks whether the search has ended: soon enough for the list, and
// nothing else of the window waits on it.
constexpr int kSearchPollMs = 50;

QJsonArray region_json(const QRect& r) {
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}

// Anything but a four-element array gives a null rectangle, which callers treat as no remembered
// region.
QRect region_of(const QJsonValue& value) {
    const QJsonArray a = value.toArray();
    if (a.size() != 4) {
        return {};
    }
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

}  // namespace

// For cameras of other back ends than INDI, exposure and gain are left out of the control list and
// of the remembered entry. An INDI camera's stay in both.
bool CameraController::page_owns(const QString& control) const {
    return _chosen.backend != INDI_BACKEND &&
           (control == EXPOSURE_CONTROL || control == GAIN_CONTROL);
}

CameraController::CameraController(Services services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _poll(new QTimer(this)) {
    // Registered so that these types can travel through queued signal connections between threads.
    register_camera_metatypes();
    qRegisterMetaType<std::vector<CameraControl>>();
    _poll->setInterval(kSearchPollMs);
    connect(_poll, &QTimer::timeout, this, &CameraController::_poll_search);
}

CameraController::~CameraController() {
    // The search thread uses this object, and destroying a joinable std::thread ends the program,
    // so destruction waits for a running search to return.
    if (_searcher.joinable()) {
        _searcher.join();
    }
}

// The first entry becomes the chosen camera without a call to _services.choose; marking it fresh
// lets its first report bring back the remembered settings.
void CameraController::offer(const std::vector<CameraEntry>& entries) {
    _cameras = entries;
    if (!_cameras.empty()) {
        _chosen = _cameras.front();
        _fresh = true;
    }
}

void CameraController::discover() {
    if (!_services.list_cameras) {
        return;
    }
    // The thread stays joinable until _poll_search joins it, so this doubles as the test for a
    // search in progress. Several requests during one search collapse into a single further
    // search.
    if (_searcher.joinable()) {
        _search_again = true;
        return;
    }
    _search_done.store(false, std::memory_order_release);
    // The server list is copied into the thread, which therefore never reads _servers while the
    // GUI thread may change it.
    _searcher = std::thread([this, servers = _servers] { _search(servers); });
    _poll->start();
}

// Runs on the search thread. After a std::exception the found list stays empty but the flag is
// still set; otherwise the poll would wait forever and block later searches.
void CameraController::_search(const QStringList& servers) {
    std::vector<CameraEntry> found;
    try {
        found = _services.list_cameras(servers);
    } catch (const std::exception& e) {
        console_line(
            QStringLiteral("Camera search failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    {
        std::lock_guard<std::mutex> lock(_found_lock);
        _found = std::move(found);
    }
    // Nothing is posted from here: the GUI thread's poll sees the flag, so what was found
    // crosses only by this lock and flag.
    _search_done.store(true, std::memory_order_release);
}

void CameraController::_poll_search() {
    if (!_search_done.load(std::memory_order_acquire)) {
        return;
    }
    _poll->stop();
    // The flag is the last thing the thread sets, so this join hardly waits. It must come before
    // the discover() below, which would otherwise see a joinable thread and merely ask for another
    // search.
    _searcher.join();
    std::vector<CameraEntry> found;
    {
        std::lock_guard<std::mutex> lock(_found_lock);
        found.swap(_found);
    }
    QStringList added;
    for (const CameraEntry& entry : found) {
        // A device the window listed already stays as it was listed (its name from there).
        const bool listed = std::any_of(_cameras.begin(), _cameras.end(), [&](const auto& c) {
            // A device with an index is matched by index alone: index 2 found again under another
            // name is not added twice. Entries with a negative index must be equal as a whole.
            return entry.index >= 0 ? c.index == entry.index : c == entry;
        });
        if (!listed) {
            // New cameras are only appended, so the row numbers choose() takes keep their meaning
            // after a search.
            _cameras.push_back(entry);
            added << entry.name;
        }
    }
    if (!added.isEmpty()) {
        emit cameras_added(added);
    }
    if (_search_again) {
        _search_again = false;
        discover();
    }
}

void CameraController::choose(int row) {
    if (row < 0 || row >= static_cast<int>(_cameras.size())) {
        return;
    }
    _chosen = _cameras[static_cast<std::size_t>(row)];
    // State of the previous camera is dropped before the new one is requested, so its controls,
    // pending requests and region are not credited to the new camera.
    _fresh = true;
    _clear_lost();
    _controls.clear();
    _asked.clear();
    _facts_sent.clear();
    _region = QRect();
    emit region_shown(_region);
    emit page_controls_shown(_chosen.backend != INDI_BACKEND);
    if (_services.choose) {
        _services.choose(_chosen);
    }
}

// Unlike choose(), this keeps the controls and region known so far. Pending requests are dropped
// so that a later answer is not paired with an old value.
void CameraController::reconnect() {
    _fresh = true;
    _asked.clear();
    if (_services.choose) {
        _services.choose(_chosen);
    }
}

void CameraController::camera_reported(const CameraReport& report) {
    _clear_lost();
    _controls.clear();
    for (const CameraControl& control : report.controls) {
        if (!page_owns(control.name)) {
            _controls.push_back(control);
        }
    }
    emit controls_shown(_controls);
    _send_facts();
    // Cleared before reapplying, so later reports from the same camera do not send the remembered
    // values over newer ones.
    if (_fresh) {
        _fresh = false;
        _reapply();
    }
}

void CameraController::_reapply() {
    const QJsonObject entry = _entry_of(_chosen.name);
    const QJsonObject values = entry.value(kControls).toObject();
    for (const CameraControl& control : _controls) {
        const QJsonValue value = values.value(control.name);
        // Skips controls with no remembered number, read-only ones and those already at the value:
        // a remembered 30 is not sent to a camera reporting 30.
        if (!value.isDouble() || control.read_only || value.toDouble() == control.value) {
            continue;
        }
        _asked.emplace_back(control.name, value.toDouble());
        _services.set_control(control.name, value.toDouble());
    }
    const QRect region = region_of(entry.value(kRegion));
    if (!region.isEmpty()) {
        _region = region;
        _services.set_region(cv::Rect(region.x(), region.y(), region.width(), region.height()));
    }
}

void CameraController::_send_facts() {
    CameraFacts facts;
    for (const CameraControl& c : _controls) {
        // A factor of zero or less means the unit gives no exposure time. With a factor of 0.001,
        // a value of 20000 becomes 20 ms.
        const double ms = milliseconds_per_unit(c.unit);
        if (c.name == EXPOSURE_CONTROL && ms > 0.0) {
            facts.exposure_ms = c.value * ms;
        } else if (c.name == GAIN_CONTROL) {
            facts.gain = c.value;
        } else if (c.name.compare(QLatin1String("Binning"), Qt::CaseInsensitive) == 0) {
            facts.binning = static_cast<int>(std::lround(c.value));
        } else if (c.name.compare(QLatin1String("Offset"), Qt::CaseInsensitive) == 0) {
            facts.offset = c.value;
        }
    }
    // An offset alone (a webcam's black level) makes no recording's facts.
    if (!facts.exposure_ms && !facts.gain && !facts.binning) {
        return;
    }
    facts.camera = _chosen.name.toStdString();
    facts.backend = _chosen.backend.toStdString();
    if (!_region.isEmpty()) {
        facts.region = QStringLiteral("%1,%2,%3,%4")
                           .arg(_region.x())
                           .arg(_region.y())
                           .arg(_region.width())
                           .arg(_region.height())
                           .toStdString();
    }
    const std::string text = format_camera_facts(facts);
    // Facts go out only when their text differs from the last one sent, so repeated reports with
    // unchanged values cause no further calls.
    if (text != _facts_sent && _services.set_facts) {
        _facts_sent = text;
        _services.set_facts(facts);
    }
}

void CameraController::control_changed(const QString& name, double value) {
    // Noted before the call, so that the answer finds its request and a refusal can name the value
    // asked for.
    _asked.emplace_back(name, value);
    _services.set_control(name, value);
}

void CameraController::control_answered(const QString& name, const ControlResult& result) {
    double asked = result.value;
    // Takes the oldest request of that name. After asking for 10 and then 20, a refusal of the
    // first is reported with 10, and 20 stays pending.
    const auto it =
        std::find_if(_asked.begin(), _asked.end(), [&](const auto& a) { return a.first == name; });
    if (it != _asked.end()) {
        asked = it->second;
        _asked.erase(it);
    }
    const auto held = std::find_if(_controls.begin(), _controls.end(),
                                   [&](const auto& c) { return c.name == name; });
    if (!result.taken) {
        // Nothing else changes: the control goes back to what the camera still holds.
        emit status(QStringLiteral("%1: %2 = %3: %4")
                        .arg(_chosen.name, name, QString::number(asked), result.reason));
        if (held != _controls.end()) {
            emit control_shown(name, held->value);
        }
        return;
    }
    if (held != _controls.end()) {
        held->value = result.value;
    }
    emit control_shown(name, result.value);
    _send_facts();
    if (page_owns(name)) {
        return;  // remembered in its own config.json member
    }
    // JSON objects are copied out by value, so the changed values must be put back into the entry
    // and the entry into _remembered.
    QJsonObject entry = _entry_of(_chosen.name);
    QJsonObject values = entry.value(kControls).toObject();
    values.insert(name, result.value);
    entry.insert(kControls, values);
    _store(_chosen.name, entry);
}

void CameraController::region_chosen(const QRect& region) {
    // A rectangle dragged up or to the left has negative sizes, which normalizing turns round. An
    // empty one is sent as an empty cv::Rect, and _region waits for the answer.
    const QRect asked = region.normalized();
    _services.set_region(asked.isEmpty()
                             ? cv::Rect()
                             : cv::Rect(asked.x(), asked.y(), asked.width(), asked.height()));
}

void CameraController::region_answered(const RegionResult& result) {
    if (!result.taken) {
        emit status(
            QStringLiteral("%1: %2: %3").arg(_chosen.name, text_of("region"), result.reason));
        emit region_shown(_region);
        return;
    }
    _region = QRect(result.region.x, result.region.y, result.region.width, result.region.height);
    emit region_shown(_region);
    // The next recording's capture log names the region read out.
    _send_facts();
    QJsonObject entry = _entry_of(_chosen.name);
    // An empty region in the answer removes the remembered one, so the next fresh connection asks
    // for none.
    if (_region.isEmpty()) {
        entry.remove(kRegion);
    } else {
        entry.insert(kRegion, region_json(_region));
    }
    _store(_chosen.name, entry);
}

void CameraController::format_reported(const SensorFormat& format) {
    emit sensor_shown(sensor_text(format));
}

void CameraController::camera_lost(const QString& name, const QString& reason) {
    const QString shown = _chosen.name.isEmpty() ? name : _chosen.name;
    // The recording first: what its stop says must not hide which camera was lost.
    if (_services.recording && _services.recording()) {
        emit end_recording();
    }
    const QString said =
        QStringLiteral("\u26a0 %1: %2 (%3)").arg(text_of("camera_lost"), shown, reason);
    emit status(said);
    _lost = true;
    emit lost_shown(said);
    emit reconnect_offered(shown);
}

void CameraController::_clear_lost() {
    // The flag keeps the empty text, which clears the message, from being emitted when no loss was
    // shown.
    if (_lost) {
        _lost = false;
        emit lost_shown(QString());
    }
}

void CameraController::camera_rate(double fps) {
    _camera_fps = fps;
}

void CameraController::tick(double monotonic_seconds) {
    // Frames recorded but still in memory are not yet on disk. With 120 recorded and 20 in memory,
    // 100 are written; if 70 were written one second earlier, the writer's rate is 30.
    const int written = (_services.recorded ? _services.recorded() : 0) -
                        (_services.in_memory ? _services.in_memory() : 0);
    // The first tick has no predecessor, and a clock that has not advanced would divide by zero;
    // in both cases the previous rate stands.
    if (_last_tick >= 0.0 && monotonic_seconds > _last_tick) {
        // A new recording counts from 0 again: no rate from across its start.
        const int delta = std::max(0, written - _last_written);
        _writer_fps = delta / (monotonic_seconds - _last_tick);
    }
    _last_tick = monotonic_seconds;
    _last_written = written;
    emit rates_shown(
        rates_text(_camera_fps, _writer_fps, _services.dropped ? _services.dropped() : 0));
}

QJsonObject CameraController::_entry_of(const QString& camera) const {
    return _remembered.value(camera).toObject();
}

void CameraController::_store(const QString& camera, const QJsonObject& entry) {
    // Without a name there is no key to find the entry by again.
    if (camera.isEmpty()) {
        return;
    }
    _remembered.insert(camera, entry);
}

}  // namespace nightcomb
