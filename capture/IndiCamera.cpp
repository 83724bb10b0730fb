/*
 * Drives one astronomy camera through an INDI server and hands decoded frames to a capture thread.
 * Library callbacks copy each property into maps guarded by _lock and then wake the waiters.
 * Everything sent to the camera is queued and written by one sender thread, so callers may hold
 * _lock while they queue. Each arriving image asks for the next exposure before it is decoded into
 * the frame queue. Wanted settings are kept apart from the reported ones, so they can be sent
 * again after a driver restart. Opening goes in order: reset state, connect to the server, connect
 * the device, apply settings.
 */
#include "capture/IndiCamera.h"

#include "app/Console.h"
#include "capture/FitsFrame.h"

#include <baseclient.h>
#include <basedevice.h>
#include <indiproperty.h>
#include <indipropertynumber.h>
#include <indipropertyswitch.h>

#include <pthread.h>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <utility>

namespace nightcomb {

namespace {

using Clock = std::chrono::steady_clock;

// Set on a camera's sender thread, where the library reports a write that failed.
thread_local bool on_sender_thread = false;

// These names travel on the wire and are also the keys of the property maps, so they must match
// the driver's spelling exactly. A wrong one shows up as a property that never arrives, not as an
// error.
const std::string CONNECTION = "CONNECTION";
const std::string EXPOSURE = "CCD_EXPOSURE";
const std::string EXPOSURE_VALUE = "CCD_EXPOSURE_VALUE";
const std::string FRAME = "CCD_FRAME";
const std::string BINNING = "CCD_BINNING";
const std::string INFO = "CCD_INFO";
const std::string FRAME_TYPE = "CCD_FRAME_TYPE";
const std::string IMAGE_BLOB = "CCD1";

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Where a server is reached: its local socket or TCP.
void point_at(INDI::BaseClient& client, const QString& socket_path, const IndiServerAddress& tcp) {
    // The library takes a host that begins with "localhost:" as a local socket path, and the port
    // then plays no part, hence the 0.
    if (!socket_path.isEmpty()) {
        client.setServer(("localhost:" + socket_path).toLocal8Bit().constData(), 0);
    } else {
        client.setServer(tcp.host.toLocal8Bit().constData(), static_cast<unsigned>(tcp.port));
    }
}

// Blocks SIGPIPE on the calling thread while it lives, and so on the threads it starts meanwhile
// (the library's socket thread). The library writes with plain write(): to a server that has
// gone, that raises SIGPIPE, which would end the whole program instead of failing the write.
class NoSigpipe {
  public:
    // The previous mask is saved and put back by the destructor, so a thread that already had
    // SIGPIPE blocked keeps it blocked. The object has to live and die on the same thread, because
    // the mask belongs to the thread.
    NoSigpipe() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &_old);
    }
    ~NoSigpipe() { pthread_sigmask(SIG_SETMASK, &_old, nullptr); }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

  private:
    sigset_t _old;
};

// Whether a server listens on the local (abstract) socket: asked of the kernel's list rather than
// by trying, since the library's local-socket connect frees its address with the wrong size.
bool local_socket_listening(const QString& path) {
    QFile list(QStringLiteral("/proc/net/unix"));
    if (!list.open(QIODevice::ReadOnly)) {
        return true;  // cannot tell: try it
    }
    // The kernel writes an abstract socket's name with a leading @ at the end of its line. For the
    // path /tmp/a the line must end in " @/tmp/a"; the space in front keeps a longer name that
    // merely ends the same way from matching.
    const QByteArray wanted = " @" + path.toLocal8Bit();
    for (const QByteArray& line : list.readAll().split('\n')) {
        if (line.endsWith(wanted)) {
            return true;
        }
    }
    return false;
}

// Connects over the configured socket, or the default one first for a local server on the
// default port, then TCP.
bool connect_to(INDI::BaseClient& client, const IndiServerAddress& server) {
    // Must be alive across every connectServer call below, since the library's thread takes over
    // the signal mask in force when it is started.
    const NoSigpipe quiet;
    // A configured socket is final: when nobody is there or the connection fails, TCP is not
    // tried. Only the default socket further down falls through to TCP.
    if (!server.socket_path.isEmpty()) {
        if (!local_socket_listening(server.socket_path)) {
            return false;
        }
        point_at(client, server.socket_path, server);
        return client.connectServer();
    }
    if (server.try_default_socket && local_socket_listening(indi_default_socket())) {
        point_at(client, indi_default_socket(), server);
        if (client.connectServer()) {
            return true;
        }
    }
    point_at(client, QString(), server);
    return client.connectServer();
}

// Lists the CCD devices of one server: connects, then waits until the definitions have come
// (a short quiet spell after the last) or the deadline passes.
class Probe : public INDI::BaseClient {
  public:
    // Wakes at least every 20 ms to look at the clock, because the end of a quiet spell raises no
    // event. If the last definition comes 400 ms after the start, the list is returned at about
    // 550 ms; a server that sends nothing holds the caller until the deadline.
    std::vector<std::string> cameras(Clock::time_point deadline) {
        std::unique_lock<std::mutex> guard(_lock);
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline) {
                break;
            }
            // Without the check on _events, the default _last_event would look like a very long
            // silence and the loop would end before the server had said anything.
            if (_events > 0 && now - _last_event > std::chrono::milliseconds(150)) {
                break;
            }
            _changed.wait_for(guard, std::chrono::milliseconds(20));
        }
        return _cameras;
    }

  protected:
    void newDevice(INDI::BaseDevice) override { _event(); }
    void newProperty(INDI::Property property) override {
        // A device counts as a camera only when its DRIVER_INFO arrives, because the interface
        // bits come with that property; newDevice is too early to tell. The search by name keeps a
        // property that is defined again from listing the camera twice.
        if (property.isNameMatch("DRIVER_INFO") &&
            (property.getBaseDevice().getDriverInterface() & INDI::BaseDevice::CCD_INTERFACE)) {
            std::lock_guard<std::mutex> guard(_lock);
            const std::string name = property.getDeviceName();
            if (std::find(_cameras.begin(), _cameras.end(), name) == _cameras.end()) {
                _cameras.push_back(name);
            }
        }
        // Called after the block above has released _lock: _event takes the same mutex, which is
        // not recursive.
        _event();
    }

  private:
    void _event() {
        {
            std::lock_guard<std::mutex> guard(_lock);
            ++_events;
            _last_event = Clock::now();
        }
        _changed.notify_all();
    }

    // Guards the three fields after the condition variable, which the library's thread writes
    // while cameras() reads them on the caller's thread.
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _cameras;
    int _events = 0;
    Clock::time_point _last_event;
};

}  // namespace

// The library's side: every callback runs on its socket thread and only copies into the
// camera's state (or decodes a BLOB into a fresh frame) and returns.
class IndiCamera::Client : public INDI::BaseClient {
  public:
    // Keeps its own std::string copy of the device name, so that each callback can compare it
    // without converting from QString.
    explicit Client(IndiCamera& owner) : _owner(owner), _device(owner._device.toStdString()) {}

  protected:
    void newDevice(INDI::BaseDevice device) override {
        if (_device == device.getDeviceName()) {
            _owner._on_device(true);
        }
    }
    void removeDevice(INDI::BaseDevice device) override {
        if (_device == device.getDeviceName()) {
            _owner._on_device(false);
        }
    }
    void newProperty(INDI::Property property) override { _copy(property); }
    void updateProperty(INDI::Property property) override { _copy(property); }
    void removeProperty(INDI::Property property) override {
        if (_device == property.getDeviceName()) {
            _owner._on_property_removed(property.getName());
        }
    }
    void newMessage(INDI::BaseDevice device, int id) override {
        if (_device == device.getDeviceName()) {
            _owner._on_message(device.messageQueue(id));
        }
    }
    void serverDisconnected(int exit_code) override { _owner._on_server_lost(exit_code); }

  private:
    // Definitions and updates take the same path, and the store methods tell them apart by whether
    // the name is already known. Each case builds a complete copy before handing it over, because
    // the property's arrays belong to the library and may change after the callback returns.
    void _copy(const INDI::Property& property) {
        if (_device != property.getDeviceName()) {
            return;
        }
        const std::string name = property.getName();
        switch (property.getType()) {
            case INDI_NUMBER: {
                const INumberVectorProperty* nvp = property.getNumber();
                NumberVector vector;
                vector.state = nvp->s;
                for (int i = 0; i < nvp->nnp; ++i) {
                    const INumber& n = nvp->np[i];
                    vector.elements.push_back({n.name, n.label, n.min, n.max, n.step, n.value});
                }
                if (name == EXPOSURE) {
                    _owner._on_exposure_state(nvp->s);
                }
                _owner._store_number(name, std::move(vector));
                break;
            }
            case INDI_SWITCH: {
                const ISwitchVectorProperty* svp = property.getSwitch();
                SwitchVector vector;
                vector.rule = svp->r;
                vector.state = svp->s;
                for (int i = 0; i < svp->nsp; ++i) {
                    // Elements and labels are filled in step, so one index serves both; the frame
                    // type menu depends on that.
                    vector.elements.emplace_back(svp->sp[i].name, svp->sp[i].s == ISS_ON);
                    vector.labels.emplace_back(svp->sp[i].label);
                }
                _owner._store_switch(name, std::move(vector));
                break;
            }
            case INDI_TEXT: {
                const ITextVectorProperty* tvp = property.getText();
                std::map<std::string, std::string> values;
                for (int i = 0; i < tvp->ntp; ++i) {
                    // Building a std::string from a null pointer is undefined, so a text element
                    // without a value is stored as an empty string.
                    values[tvp->tp[i].name] = tvp->tp[i].text ? tvp->tp[i].text : "";
                }
                _owner._store_text(name, std::move(values));
                break;
            }
            case INDI_BLOB: {
                if (name != IMAGE_BLOB) {
                    break;
                }
                // The buffer is the library's and valid only during this call: decoded (copied)
                // into a frame of our own before returning.
                const IBLOBVectorProperty* bvp = property.getBLOB();
                for (int i = 0; i < bvp->nbp; ++i) {
                    const IBLOB& blob = bvp->bp[i];
                    if (blob.blob && blob.bloblen > 0) {
                        _owner._on_blob(static_cast<const char*>(blob.blob), blob.bloblen,
                                        blob.format);
                    }
                }
                break;
            }
            default:
                break;
        }
        // The store methods do not wake anyone; _after_property does so once the new value is in
        // place. Images skip it, since they change no stored property and reach the capture thread
        // through the frame queue.
        if (property.getType() != INDI_BLOB) {
            _owner._after_property(name);
        }
    }

    IndiCamera& _owner;
    const std::string _device;
};

// The pointer leads into the vector itself, so it is good only while _lock is held and the stored
// property has not been replaced. Null means the device did not define that element.
const IndiCamera::NumberElement* IndiCamera::NumberVector::find(const std::string& name) const {
    for (const NumberElement& element : elements) {
        if (element.name == name) {
            return &element;
        }
    }
    return nullptr;
}

std::vector<std::pair<std::string, double>> IndiCamera::NumberVector::values() const {
    std::vector<std::pair<std::string, double>> out;
    for (const NumberElement& e : elements) {
        out.emplace_back(e.name, e.value);
    }
    return out;
}

// Builds a full vector in the device's own element order, with the wanted values laid over the
// reported ones. A name the device lacks is dropped without an error. Values are clamped only
// where max is above min, since equal limits give no usable range: with limits 0 to 100 a wish of
// 150 becomes 100, with limits 0 and 0 it stays 150.
std::vector<std::pair<std::string, double>> IndiCamera::NumberVector::with(
    const std::vector<std::pair<std::string, double>>& wanted) const {
    std::vector<std::pair<std::string, double>> out;
    for (const NumberElement& e : elements) {
        double v = e.value;
        for (const auto& [name, asked] : wanted) {
            if (name == e.name) {
                v = e.max > e.min ? std::clamp(asked, e.min, e.max) : asked;
            }
        }
        out.emplace_back(e.name, v);
    }
    return out;
}

// Tells whether the reported values are those sent, within a small tolerance for numbers that went
// through text or another unit. The tolerance is relative but never below 1e-9: for 4000 it is
// 0.000004, for 0.5 it is 1e-9. A missing element counts as a mismatch.
bool IndiCamera::NumberVector::carries(
    const std::vector<std::pair<std::string, double>>& sent) const {
    for (const auto& [name, v] : sent) {
        const NumberElement* e = find(name);
        if (!e || std::abs(e->value - v) > 1e-9 * std::max(1.0, std::abs(v))) {
            return false;
        }
    }
    return true;
}

IndiCamera::IndiCamera(IndiServerAddress server, QString device)
    : _server(std::move(server)), _device(std::move(device)) {}

// The sender thread and the library's client both hold references to this object, so both must
// have ended before the members go.
IndiCamera::~IndiCamera() {
    close();
}

// The timeout applies to each wait in _connect_device, not to their sum: with 10 s, the device,
// its connection and the settling of its properties may each take that long. On failure everything
// is closed again, so no half-open camera is left. A null error pointer is allowed.
bool IndiCamera::open(QString* error, std::chrono::milliseconds timeout) {
    close();
    const auto fail = [&](const QString& why) {
        if (error) {
            *error = why;
        }
        close();
        return false;
    };
    _reset_for_open();
    // A lost server closes the queue, and a closed queue makes next_frame report Lost. It is
    // opened again before the client exists, so the first frame finds it ready.
    _frames.reopen();
    if (!_server.valid) {
        return fail(QStringLiteral("not an INDI server address: %1").arg(_server.text));
    }
    if (!_start_client()) {
        return fail(QStringLiteral("INDI server %1 does not answer").arg(_server.text));
    }
    const QString why = _connect_device(timeout);
    if (!why.isEmpty()) {
        return fail(why);
    }
    // Settings chosen during an earlier connection are sent again here, because close and
    // _reset_for_open leave the wanted values alone.
    _apply_settings();
    return true;
}

// Runs after close(), when no callback can be writing, and clears only what the device reported
// and the flags of the connection. _wanted, _wanted_switches and _exposure_ms stay, as they hold
// the user's choices.
void IndiCamera::_reset_for_open() {
    std::lock_guard<std::mutex> guard(_lock);
    _numbers.clear();
    _switches.clear();
    _texts.clear();
    _device_present = false;
    _connected = false;
    _reapply_pending = false;
    _connect_posted = false;
    _exposure_posted = false;
    _closing = false;
    _blob_mode_pending = false;
    _lost_reason.clear();
    _last_message.clear();
}

bool IndiCamera::_start_client() {
    _client = std::make_unique<Client>(*this);
    _client->watchDevice(_device.toStdString().c_str());
    _client->setConnectionTimeout(1, 0);
    {
        // Set before connecting: the library's thread may deliver the first properties while
        // connectServer is still returning, and _after_property must already know that images have
        // to be switched on.
        std::lock_guard<std::mutex> guard(_lock);
        _blob_mode_pending = true;
    }
    // On failure the client object stays in place; open's failure path calls close(), which
    // disconnects and frees it.
    if (!connect_to(*_client, _server)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(_lock);
        _server_up = true;
    }
    {
        // The sender's flags and queue are reset while no sender is running. A leftover
        // _sender_quit would end the new thread at once, and leftover requests would go to a new
        // connection.
        std::lock_guard<std::mutex> guard(_post_lock);
        _sender_quit = false;
        _disconnect_wanted = false;
        _outgoing.clear();
    }
    _sender = std::thread([this] { _sender_loop(); });
    return true;
}

// Returns an empty string on success and the reason otherwise. It goes through three stages under
// one lock, which every wait releases: the device and its CONNECTION switch appear, the connection
// is made, and the properties settle.
QString IndiCamera::_connect_device(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(_lock);
    // A lost server also ends the wait, so the caller does not sit out the timeout. That is why
    // _server_up is tested again afterwards to pick the right message.
    if (!_wait(guard, timeout, [this] {
            return !_server_up || (_device_present && _switches.count(CONNECTION));
        })) {
        return QStringLiteral("INDI server %1 has no camera %2").arg(_server.text, _device);
    }
    if (!_server_up) {
        return QStringLiteral("INDI server %1 closed the connection").arg(_server.text);
    }
    // A device may already be connected, for instance when the server serves another client; it is
    // then used as it is, with no CONNECT sent.
    if (!_connected) {
        _connect_posted = true;
        _post([this] { _send_switch(CONNECTION, "CONNECT"); });
    }
    // Being connected is not enough: drivers define their exposure and frame properties after
    // connecting, and both are needed before the camera can be used. If the wait fails, the last
    // message from the driver is given as the reason when there is one.
    if (!_wait(guard, timeout,
               [this] {
                   return !_server_up ||
                          (_connected && _numbers.count(EXPOSURE) && _numbers.count(FRAME));
               }) ||
        !_server_up) {
        const QString why = _last_message.isEmpty() ? QStringLiteral("no answer") : _last_message;
        return QStringLiteral("INDI camera %1 did not connect: %2").arg(_device, why);
    }
    // The device defines its properties one after another as it connects: the controls are
    // complete once they have stopped coming for a moment.
    const auto deadline = Clock::now() + timeout;
    // _last_define moves only when a property name is new, so a driver that keeps updating known
    // values, such as a temperature, does not prolong this. The deadline ends the wait without
    // failing the open.
    while (_server_up && Clock::now() - _last_define < std::chrono::milliseconds(200) &&
           Clock::now() < deadline) {
        _changed.wait_for(guard, std::chrono::milliseconds(20));
    }
    return QString();
}

bool IndiCamera::is_open() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _client && _server_up;
}

bool IndiCamera::open() {
    _open_error.clear();
    if (!open(&_open_error, std::chrono::seconds(10))) {
        _notice(_open_error);
        return false;
    }
    return true;
}

// Translates the INDI controls into the general camera form. The default is simply the value at
// the time of the call. A numeric fact gets equal limits and a step of 0, so a depth of 12 bits
// becomes a range from 12 to 12 that leaves nothing to adjust.
std::vector<CameraControl> IndiCamera::controls() {
    std::vector<CameraControl> out;
    for (const IndiControl& c : indi_controls()) {
        CameraControl control;
        control.name = c.name;
        control.unit = c.unit;
        control.value = c.value;
        control.default_value = c.value;
        if (c.kind == IndiControlKind::Number) {
            control.minimum = c.min;
            control.maximum = c.max;
            control.step = c.step;
        } else if (c.kind == IndiControlKind::Menu) {
            control.kind = CameraControl::Kind::Menu;
            control.maximum = c.max;
            for (int i = 0; i < c.items.size(); ++i) {
                control.menu.push_back({static_cast<double>(i), c.items[i]});
            }
        } else if (!c.text.isEmpty()) {
            // A fact of the sensor, not a setting: a menu of its one value.
            control.kind = CameraControl::Kind::Menu;
            control.menu.push_back({0.0, c.text});
        } else {
            control.minimum = control.maximum = c.value;
            control.step = 0.0;
        }
        out.push_back(control);
    }
    return out;
}

// Callers use the displayed name, so it is first turned into the control's id. Depth and Bayer
// pattern are listed by controls() but describe the sensor, so setting them is answered as for an
// unknown name. Must be called without _lock, which the calls below take themselves.
ControlResult IndiCamera::set_control(const QString& name, double value) {
    QString id;
    for (const IndiControl& c : indi_controls()) {
        if (c.name == name) {
            id = c.id;
        }
    }
    ControlResult result;
    if (id.isEmpty() || id == QLatin1String("depth") || id == QLatin1String("bayer")) {
        result.reason = QStringLiteral("the camera has no setting %1").arg(name);
        return result;
    }
    const IndiSetResult set = set_control_by_id(id, value);
    result.taken = set.ok;
    result.value = set.value;
    result.reason = set.error;
    return result;
}

std::vector<CameraMode> IndiCamera::modes() {
    // roi() and sensor_bits() lock for themselves, so they are called before the guard below;
    // calling them under it would deadlock. An empty region means CCD_FRAME has not been reported,
    // and then there is no mode to offer.
    const cv::Rect region = roi();
    if (region.empty()) {
        return {};
    }
    CameraMode mode;
    mode.size = region.size();
    mode.format.significant_bits = sensor_bits() > 8 ? sensor_bits() : 8;
    std::lock_guard<std::mutex> guard(_lock);
    mode.format.layout = SensorLayout::Mono;
    auto cfa = _texts.find("CCD_CFA");
    if (cfa != _texts.end() && _bayer_locked()) {
        // at() cannot throw here, because _bayer_locked has just found CFA_TYPE under the same
        // lock. The pattern is used without an offset, which fits because set_roi keeps the
        // region's corner on even pixels.
        mode.format.layout = bayer_layout_of(qs(cfa->second.at("CFA_TYPE")));
    }
    auto binning = _numbers.find(BINNING);
    const NumberElement* bin =
        binning == _numbers.end() ? nullptr : binning->second.find("HOR_BIN");
    // The region is given in unbinned pixels while the frame is smaller: 4000 x 3000 at binning 2
    // gives 2000 x 1500. HOR_BIN serves both directions, as the binning control sets both to the
    // same number.
    if (bin && bin->value > 1) {
        mode.size = cv::Size(static_cast<int>(mode.size.width / bin->value),
                             static_cast<int>(mode.size.height / bin->value));
    }
    return {mode};
}

bool IndiCamera::start(const CameraMode&) {
    // The frame's size is the region of interest and the binning, set as controls; a webcam
    // resolution asked for here does not apply.
    if (_running.load()) {
        return true;
    }
    QString error;
    if (!start(&error)) {
        _notice(error);
        return false;
    }
    return true;
}

bool IndiCamera::read(CameraFrame& frame, std::chrono::milliseconds timeout) {
    // A lost camera and a plain timeout both come back as false; a caller that needs to tell them
    // apart uses next_frame.
    return next_frame(frame, timeout) == Read::Frame;
}

void IndiCamera::stop() {
    pause();
    close();
}

// Can be called repeatedly and on a camera that never opened. The sender is joined first, because
// it uses _client; only then is the client disconnected and freed. Must not be called with _lock
// held: disconnecting waits for the library's thread, whose callbacks take that lock.
void IndiCamera::close() {
    _running.store(false);
    if (_sender.joinable()) {
        {
            std::lock_guard<std::mutex> guard(_post_lock);
            _sender_quit = true;
        }
        _posted.notify_all();
        _sender.join();
    }
    if (_client) {
        {
            // Tells _on_server_lost that this end is intended, so no loss is reported to the user.
            std::lock_guard<std::mutex> guard(_lock);
            _closing = true;
        }
        const NoSigpipe quiet;
        _client->disconnectServer();
        _client.reset();
    }
    std::lock_guard<std::mutex> guard(_lock);
    _server_up = false;
}

// Only queues the work, so it may be called with _lock held and from the library's thread. The
// lock order is _lock before _post_lock; the sender never takes them the other way round.
void IndiCamera::_post(std::function<void()> send) {
    {
        std::lock_guard<std::mutex> guard(_post_lock);
        _outgoing.push_back(std::move(send));
    }
    _posted.notify_one();
}

void IndiCamera::_sender_loop() {
    on_sender_thread = true;
    // Its writes to a server that went away fail instead of raising SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        std::vector<std::function<void()>> batch;
        bool disconnect = false;
        {
            std::unique_lock<std::mutex> guard(_post_lock);
            _posted.wait(guard, [this] {
                return _sender_quit || _disconnect_wanted || !_outgoing.empty();
            });
            // Quitting comes before everything else, and requests still queued are dropped with
            // it. close() therefore waits at most for the batch already being sent.
            if (_sender_quit) {
                return;
            }
            if (_disconnect_wanted) {
                _disconnect_wanted = false;
                _outgoing.clear();
                disconnect = true;
            } else {
                // The batch is taken out in one swap, so that new requests can be queued while
                // these are written to a possibly slow connection.
                batch.swap(_outgoing);
            }
        }
        if (disconnect) {
            // The library keeps reading a connection that broke (its socket thread reports the
            // error again at every turn and clears its devices each time) until its owner
            // disconnects: done from here, since that call waits for the socket thread to end.
            _client->disconnectServer();
            continue;
        }
        for (auto& send : batch) {
            // Held for one send at a time, so _on_server_lost can wait for a write under way by
            // taking it. The server is checked again before each send, and once it is down the
            // rest of the batch is dropped.
            const std::lock_guard<std::mutex> sending(_send_lock);
            {
                std::lock_guard<std::mutex> guard(_lock);
                if (!_server_up) {
                    break;
                }
            }
            // Called without _lock: a failed write makes the library call _on_server_lost on this
            // very thread, and that takes _lock.
            send();
        }
    }
}

// Runs on the sender thread, inside a queued request. The values were copied when the request was
// queued, so later changes to the stored property do not alter what goes out.
void IndiCamera::_send_number(const std::string& property,
                              const std::vector<std::pair<std::string, double>>& values) {
    INDI::PropertyNumber vector(values.size());
    vector.setDeviceName(_device.toStdString().c_str());
    vector.setName(property.c_str());
    for (std::size_t i = 0; i < values.size(); ++i) {
        vector[i].setName(values[i].first.c_str());
        vector[i].setValue(values[i].second);
    }
    _client->sendNewNumber(vector);
}

// Sends every element, the named one on and all others off: for CONNECTION that is CONNECT on and
// DISCONNECT off. The element names are copied under the lock, which is released before the write.
// If the device has meanwhile withdrawn the property, nothing is sent.
void IndiCamera::_send_switch(const std::string& property, const std::string& element) {
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto it = _switches.find(property);
        if (it == _switches.end()) {
            return;
        }
        for (const auto& e : it->second.elements) {
            names.push_back(e.first);
        }
    }
    INDI::PropertySwitch vector(names.size());
    vector.setDeviceName(_device.toStdString().c_str());
    vector.setName(property.c_str());
    for (std::size_t i = 0; i < names.size(); ++i) {
        vector[i].setName(names[i].c_str());
        vector[i].setState(names[i] == element ? ISS_ON : ISS_OFF);
    }
    _client->sendNewSwitch(vector);
}

// Keeps at most one exposure request in the queue. An arriving image, the watchdog and a reconnect
// can all ask at nearly the same time, and a second request could restart an exposure already
// under way.
void IndiCamera::_request_exposure() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_exposure_posted) {
            return;
        }
        _exposure_posted = true;
    }
    _post([this] { _send_exposure(); });
}

void IndiCamera::_send_exposure() {
    double seconds;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Cleared before the checks, so a request dropped because of a pause or a reconnect does
        // not block later ones.
        _exposure_posted = false;
        if (!_running.load() || !_connected || _reapply_pending) {
            return;
        }
        // Read at the moment of sending, so a change of exposure made while the request was queued
        // still counts. The driver expects seconds: 250 ms goes out as 0.25. The time noted next
        // is what the watchdog in next_frame measures from.
        seconds = _exposure_ms / 1000.0;
        _last_request = Clock::now();
    }
    _send_number(EXPOSURE, {{EXPOSURE_VALUE, seconds}});
}

void IndiCamera::_apply_settings() {
    std::map<std::string, std::vector<std::pair<std::string, double>>> numbers;
    std::map<std::string, std::string> switches;
    {
        std::lock_guard<std::mutex> guard(_lock);
        numbers = _wanted;
        switches = _wanted_switches;
    }
    // The copies make the request independent of later changes. Switches go before numbers, and
    // numbers in the order of their names, which puts CCD_BINNING ahead of CCD_FRAME. The exposure
    // is not among them; it goes out with each request for a frame.
    _post([this, numbers, switches] {
        for (const auto& [property, element] : switches) {
            _send_switch(property, element);
        }
        for (const auto& [property, values] : numbers) {
            _send_number(property, values);
        }
    });
}

// The lock is released during the wait, so iterators and pointers into the property maps taken
// before the call must be looked up again after it. Returns whether the condition held at the end,
// even if that was only on timeout.
bool IndiCamera::_wait(std::unique_lock<std::mutex>& guard, std::chrono::milliseconds timeout,
                       const std::function<bool()>& done) {
    return _changed.wait_for(guard, timeout, done);
}

// Takes _lock itself; code that already holds it must use _tell_locked instead, or it would
// deadlock.
void IndiCamera::_notice(const QString& line) {
    std::lock_guard<std::mutex> guard(_lock);
    _notices.append(line);
    console_line(QStringLiteral("[INFO] ") + line);
}

void IndiCamera::_tell_locked(const QString& line) {
    _notices.append(line);
    console_line(QStringLiteral("[INFO] ") + line);
}

QStringList IndiCamera::take_notices() {
    std::lock_guard<std::mutex> guard(_lock);
    QStringList out;
    // Swapped out rather than copied, so each notice is handed over once.
    out.swap(_notices);
    return out;
}

QString IndiCamera::lost_reason() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _lost_reason;
}

// ---- library thread ----

void IndiCamera::_on_device(bool added) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (added) {
            _device_present = true;
        } else {
            // The server restarts a driver that died: the device goes, comes back
            // disconnected, and is connected again with the same settings (_after_property).
            _device_present = false;
            _connected = false;
            // The old definitions must go: the reconnect in _after_property waits for CONNECTION,
            // the exposure and the frame to appear again, and stale entries would let it go ahead
            // before the new driver has defined them.
            _numbers.clear();
            _switches.clear();
            _texts.clear();
            _reapply_pending = true;
            _blob_mode_pending = true;
            _connect_posted = false;
            // Starts the 20 seconds that next_frame allows for the driver to come back.
            _device_gone_at = Clock::now();
            _tell_locked(
                QStringLiteral("INDI camera %1: the driver restarted, reconnecting").arg(_device));
            _restarts.fetch_add(1);
        }
    }
    _changed.notify_all();
}

void IndiCamera::_store_number(const std::string& property, NumberVector vector) {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_numbers.count(property)) {
        _last_define = Clock::now();
    }
    NumberVector& stored = _numbers[property];
    // The count goes on from the stored one, so a setter can note it before sending and recognise
    // any later update, even one with the same values. A new property starts at 1.
    vector.updates = stored.updates + 1;
    stored = std::move(vector);
}

void IndiCamera::_store_switch(const std::string& property, SwitchVector vector) {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_switches.count(property)) {
        _last_define = Clock::now();
    }
    SwitchVector& stored = _switches[property];
    vector.updates = stored.updates + 1;
    stored = std::move(vector);
    if (property == CONNECTION) {
        bool on = false;
        for (const auto& e : stored.elements) {
            if (e.first == "CONNECT") {
                on = e.second;
            }
        }
        // The switch may show CONNECT as on while the driver is still connecting (busy) or has
        // failed (alert), so neither state counts as connected yet.
        _connected = on && stored.state != IPS_ALERT && stored.state != IPS_BUSY;
    }
}

void IndiCamera::_store_text(const std::string& property,
                             std::map<std::string, std::string> values) {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_texts.count(property)) {
        _last_define = Clock::now();
    }
    _texts[property] = std::move(values);
}

void IndiCamera::_on_property_removed(const std::string& property) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        // The type is not passed along, so the name is erased from all three maps; erasing an
        // absent key does nothing. The waiters are then woken, since a setter waiting on this
        // property has to notice that it is gone.
        _numbers.erase(property);
        _switches.erase(property);
        _texts.erase(property);
    }
    _changed.notify_all();
}

// Decides under the lock what has to be done and does it after releasing it, because the library
// call and _request_exposure must not run with _lock held. It is also the one place that wakes the
// waiters after a stored property.
void IndiCamera::_after_property(const std::string&) {
    bool connect = false;
    bool reapply = false;
    bool blob_mode = false;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_blob_mode_pending && _device_present) {
            _blob_mode_pending = false;
            blob_mode = true;
        }
        // A restarted driver is brought back over several calls: the first one that sees
        // CONNECTION posts a single CONNECT, and a later one, once connected with exposure and
        // frame defined, sends the settings. _connect_posted keeps the properties arriving in
        // between from posting more.
        if (_reapply_pending && _device_present) {
            if (!_connected && !_connect_posted && _switches.count(CONNECTION)) {
                _connect_posted = true;
                connect = true;
            } else if (_connected && _numbers.count(EXPOSURE) && _numbers.count(FRAME)) {
                _reapply_pending = false;
                reapply = true;
                _tell_locked(QStringLiteral("INDI camera %1: reconnected with the same settings")
                                 .arg(_device));
            }
        }
    }
    if (blob_mode) {
        // On this thread, the one that reads the library's list of BLOB modes (unguarded there).
        _client->setBLOBMode(B_ALSO, _device.toStdString().c_str(), IMAGE_BLOB.c_str());
    }
    if (connect) {
        _post([this] { _send_switch(CONNECTION, "CONNECT"); });
    }
    if (reapply) {
        _reconnects.fetch_add(1);
        _apply_settings();
        // The exposure under way died with the driver, so no image will come to ask for the next
        // one. _reapply_pending is already false here; otherwise _send_exposure would drop this
        // request.
        if (_running.load()) {
            _request_exposure();
        }
    }
    _changed.notify_all();
}

void IndiCamera::_on_message(const std::string& text) {
    std::lock_guard<std::mutex> guard(_lock);
    // Only the latest message is kept, as the likely reason for a refusal that follows.
    // _set_number clears it before sending, so an old message is not taken for the answer.
    _last_message = qs(text);
}

// May run on the library's thread or, when a write failed, on the sender thread. Only the first
// call of a connection does anything; _server_up is lowered under the lock, so if both threads
// find the break at once, just one of them goes on.
void IndiCamera::_on_server_lost(int exit_code) {
    QString reason;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Told once: the library calls this again at every turn of its loop until disconnected,
        // and for a connection that never came up (open says why).
        const bool first = _server_up && !_closing;
        _server_up = false;
        if (!first) {
            return;
        }
        _lost_reason =
            exit_code == 0
                ? QStringLiteral("the INDI server %1 closed the connection").arg(_server.text)
                : QStringLiteral("the connection to the INDI server %1 broke (%2)")
                      .arg(_server.text)
                      .arg(exit_code);
        reason = _lost_reason;
    }
    // Told here: once the server is gone the capture thread no longer reads this camera.
    console_line(QStringLiteral("⚠ Camera lost: %1 (%2)").arg(_device, reason));
    // Ends the capture thread's wait: next_frame turns a closed queue into Lost.
    _frames.close(reason);
    _changed.notify_all();
    // The library tears a broken connection down (clears its devices) on the thread that found
    // it broken, right after this returns; the socket thread and the sender must never do that
    // at once. Found by a send: end the socket thread first (disconnectServer waits for it).
    // Found by the socket thread: a send under way finishes (and tears down) first, every later
    // one sees the server down and is dropped, and the sender disconnects.
    if (on_sender_thread) {
        _client->disconnectServer();
        return;
    }
    { const std::lock_guard<std::mutex> no_send(_send_lock); }
    {
        std::lock_guard<std::mutex> guard(_post_lock);
        _disconnect_wanted = true;
    }
    _posted.notify_one();
}

void IndiCamera::_on_exposure_state(int state) {
    // A refused or failed exposure is asked for again by read()'s watchdog, not here, so a
    // driver that keeps failing is not flooded.
    (void)state;
}

void IndiCamera::_on_blob(const char* data, int size, const std::string& format) {
    // The next exposure first, so the camera works while this frame is decoded.
    if (_running.load()) {
        _request_exposure();
    }
    // The format is a file suffix: ".fits" passes, while ".fits.fz" is refused because the decoder
    // does not read compressed tiles.
    if (format.find(".fits") == std::string::npos || format.find(".fz") != std::string::npos) {
        _notice(QStringLiteral("INDI camera %1 sent a %2 image, not FITS: dropped")
                    .arg(_device, qs(format)));
        return;
    }
    FitsFrameResult decoded = decode_fits_frame(data, static_cast<std::size_t>(size));
    if (!decoded.ok) {
        _notice(QStringLiteral("INDI camera %1 sent an unreadable frame: %2")
                    .arg(_device, decoded.error));
        return;
    }
    int bits = 0;
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto info = _numbers.find(INFO);
        if (info != _numbers.end()) {
            if (const NumberElement* e = info->second.find("CCD_BITSPERPIXEL")) {
                bits = static_cast<int>(e->value);
            }
        }
    }
    // The FITS data says only how wide the stored samples are. A 12-bit sensor sends 16-bit words,
    // so the bits go from 16 to 12 and the top value becomes 4095 instead of 65535. The figure is
    // never raised, and one below 8, or none at all, is ignored.
    if (bits >= 8 && bits < decoded.frame.format.significant_bits) {
        decoded.frame.format.significant_bits = bits;
    }
    // The queue carries milliseconds, the header seconds: 0.5 becomes 500. A header without an
    // exposure time gives 0.
    _frames.put(std::move(decoded.frame),
                decoded.exposure_s >= 0.0 ? decoded.exposure_s * 1000.0 : 0.0);
}

// ---- capture thread ----

bool IndiCamera::start(QString* error) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_client || !_server_up) {
            if (error) {
                *error = _lost_reason.isEmpty()
                             ? QStringLiteral("INDI camera %1 is not open").arg(_device)
                             : _lost_reason;
            }
            return false;
        }
    }
    // Must be set before the request, because _send_exposure drops requests while _running is
    // false.
    _running.store(true);
    _request_exposure();
    return true;
}

void IndiCamera::pause() {
    // The exchange lets only the first of several calls go on, so one pause posts at most one
    // abort. The connection and the settings stay, and start() can go on from here. Devices
    // without an abort property simply finish their exposure.
    if (!_running.exchange(false)) {
        return;
    }
    std::lock_guard<std::mutex> guard(_lock);
    if (_client && _server_up && _switches.count("CCD_ABORT_EXPOSURE")) {
        _post([this] { _send_switch("CCD_ABORT_EXPOSURE", "ABORT"); });
    }
}

// A frame or a closed queue returns at once; the checks on the camera's health below run only
// after a timeout. The capture thread therefore has to keep calling this for a stalled camera to
// be revived or given up.
IndiCamera::Read IndiCamera::next_frame(CameraFrame& frame, std::chrono::milliseconds timeout) {
    double exposure_ms = 0.0;
    switch (_frames.take(frame, timeout, &exposure_ms)) {
        case BoundedFrameQueue::Take::Frame:
            _last_exposure_ms = exposure_ms;
            return Read::Frame;
        case BoundedFrameQueue::Take::Closed:
            return Read::Lost;
        case BoundedFrameQueue::Take::Timeout:
            break;
    }
    bool again = false;
    QString gone;
    {
        std::lock_guard<std::mutex> guard(_lock);
        const auto now = Clock::now();
        // A driver still missing after 20 seconds is given up. The queue is closed further down,
        // so later calls also report Lost and do not wait again.
        if (_reapply_pending && now - _device_gone_at > std::chrono::seconds(20)) {
            _lost_reason =
                QStringLiteral("INDI camera %1: the driver restarted and did not come back")
                    .arg(_device);
            gone = _lost_reason;
        }
        // An exposure whose frame never came (refused, failed, lost by the driver) is asked for
        // again once well past its time.
        const auto overdue = std::chrono::milliseconds(2000) +
                             std::chrono::milliseconds(static_cast<long long>(2 * _exposure_ms));
        // With a 500 ms exposure, a request counts as overdue after 2000 + 1000 = 3000 ms. Nothing
        // is asked for while one is already queued or the driver is reconnecting, as
        // _apply_settings has to come first then.
        if (_running.load() && _connected && !_reapply_pending && !_exposure_posted &&
            now - _last_request > overdue) {
            again = true;
        }
    }
    if (!gone.isEmpty()) {
        console_line(QStringLiteral("⚠ Camera lost: %1 (%2)").arg(_device, gone));
        _frames.close(gone);
        return Read::Lost;
    }
    if (again) {
        _request_exposure();
    }
    return Read::Timeout;
}

// ---- controls ----

std::string IndiCamera::_gain_property(std::string* element, bool offset) const {
    // The caller holds _lock. A property of its own wins, with whatever its first element is
    // called; otherwise the element is looked for in CCD_CONTROLS, where some drivers gather their
    // settings. When neither exists the result is empty and *element is left as it was.
    const std::string own = offset ? "CCD_OFFSET" : "CCD_GAIN";
    auto it = _numbers.find(own);
    if (it != _numbers.end() && !it->second.elements.empty()) {
        *element = it->second.elements.front().name;
        return own;
    }
    auto controls = _numbers.find("CCD_CONTROLS");
    if (controls != _numbers.end()) {
        const std::string name = offset ? "Offset" : "Gain";
        if (controls->second.find(name)) {
            *element = name;
            return "CCD_CONTROLS";
        }
    }
    return std::string();
}

// The caller holds _lock. True only when CFA_TYPE names one of the four known patterns, so its
// callers may read that element with at() under the same lock.
bool IndiCamera::_bayer_locked() const {
    auto cfa = _texts.find("CCD_CFA");
    if (cfa == _texts.end()) {
        return false;
    }
    auto type = cfa->second.find("CFA_TYPE");
    return type != cfa->second.end() && bayer_layout_of(qs(type->second)) != SensorLayout::Mono;
}

// One lock is held for the whole list, so the values belong together; the _append helpers rely on
// it and do not lock. Controls the device does not define are left out.
std::vector<IndiControl> IndiCamera::indi_controls() const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<IndiControl> out;
    _append_number_control(out, QStringLiteral("exposure"), EXPOSURE_CONTROL, EXPOSURE,
                           EXPOSURE_VALUE, 1000.0, QStringLiteral("ms"));
    // Nothing else has been appended yet, so a list that is not empty holds just the exposure. Its
    // value is replaced by the chosen time, because drivers count CCD_EXPOSURE_VALUE down during
    // an exposure.
    if (!out.empty()) {
        out.back().value = _exposure_ms;
    }
    std::string element;
    std::string property = _gain_property(&element, false);
    if (!property.empty()) {
        _append_number_control(out, QStringLiteral("gain"), GAIN_CONTROL, property, element, 1.0,
                               QString());
    }
    property = _gain_property(&element, true);
    if (!property.empty()) {
        _append_number_control(out, QStringLiteral("offset"), QStringLiteral("Offset"), property,
                               element, 1.0, QString());
    }
    _append_number_control(out, QStringLiteral("binning"), QStringLiteral("Binning"), BINNING,
                           "HOR_BIN", 1.0, QString());
    _append_number_control(out, QStringLiteral("roi_x"), QStringLiteral("ROI X"), FRAME, "X", 1.0,
                           QStringLiteral("px"));
    _append_number_control(out, QStringLiteral("roi_y"), QStringLiteral("ROI Y"), FRAME, "Y", 1.0,
                           QStringLiteral("px"));
    _append_number_control(out, QStringLiteral("roi_width"), QStringLiteral("ROI width"), FRAME,
                           "WIDTH", 1.0, QStringLiteral("px"));
    _append_number_control(out, QStringLiteral("roi_height"), QStringLiteral("ROI height"), FRAME,
                           "HEIGHT", 1.0, QStringLiteral("px"));
    _append_frame_type_control(out);
    _append_info_controls(out);
    return out;
}

void IndiCamera::_append_number_control(std::vector<IndiControl>& out, const QString& id,
                                        const QString& label, const std::string& property,
                                        const std::string& element, double scale,
                                        const QString& unit) const {
    auto it = _numbers.find(property);
    if (it == _numbers.end()) {
        return;
    }
    const NumberElement* e = it->second.find(element);
    if (!e) {
        return;
    }
    IndiControl control;
    control.id = id;
    control.name = label;
    control.min = e->min * scale;
    control.max = e->max * scale;
    control.step = e->step * scale;
    control.value = e->value * scale;
    control.unit = unit;
    out.push_back(control);
}

void IndiCamera::_append_frame_type_control(std::vector<IndiControl>& out) const {
    auto type = _switches.find(FRAME_TYPE);
    if (type == _switches.end()) {
        return;
    }
    IndiControl control;
    control.id = QStringLiteral("frame_type");
    control.name = QStringLiteral("Frame type");
    control.kind = IndiControlKind::Menu;
    // The control's value is the position of the element that is on, so four frame types give a
    // range of 0 to 3. _set_frame_type takes the same position back.
    control.max = static_cast<double>(type->second.elements.size()) - 1;
    control.step = 1;
    for (std::size_t i = 0; i < type->second.elements.size(); ++i) {
        control.items.append(qs(type->second.labels[i]));
        if (type->second.elements[i].second) {
            control.value = static_cast<double>(i);
        }
    }
    out.push_back(control);
}

void IndiCamera::_append_info_controls(std::vector<IndiControl>& out) const {
    auto info = _numbers.find(INFO);
    if (info != _numbers.end()) {
        if (const NumberElement* e = info->second.find("CCD_BITSPERPIXEL")) {
            IndiControl control;
            control.id = QStringLiteral("depth");
            control.name = QStringLiteral("Pixel depth");
            control.kind = IndiControlKind::Info;
            control.min = control.max = control.value = e->value;
            control.unit = QStringLiteral("bit");
            out.push_back(control);
        }
    }
    // Unlike the depth, this entry is there for every camera; one without a known pattern shows
    // "none".
    IndiControl bayer;
    bayer.id = QStringLiteral("bayer");
    bayer.name = QStringLiteral("Bayer pattern");
    bayer.kind = IndiControlKind::Info;
    bayer.text = QStringLiteral("none");
    auto cfa = _texts.find("CCD_CFA");
    if (cfa != _texts.end() && _bayer_locked()) {
        bayer.text = qs(cfa->second.at("CFA_TYPE"));
    }
    out.push_back(bayer);
}

// Sends the values, waits for the camera's answer and returns what it really took, read from the
// element named by report. The value is filled in on a refusal too, so the caller can show what
// still applies. Blocks up to the timeout and must be called without _lock.
IndiSetResult IndiCamera::_set_number(const std::string& property,
                                      std::vector<std::pair<std::string, double>> values,
                                      const std::string& report,
                                      std::chrono::milliseconds timeout) {
    IndiSetResult result;
    std::unique_lock<std::mutex> guard(_lock);
    auto it = _numbers.find(property);
    if (!_client || !_server_up || it == _numbers.end()) {
        result.error = QStringLiteral("the camera has no %1").arg(qs(property));
        return result;
    }
    // The whole vector goes out: the elements not set keep the values last reported.
    const std::vector<std::pair<std::string, double>> vector = it->second.with(values);
    const long long before = it->second.updates;
    _last_message.clear();
    // Recorded before the answer, so a driver that restarts during the wait is given the new
    // values when it returns.
    _wanted[property] = vector;
    _post([this, property, vector] { _send_number(property, vector); });
    const bool answered = _wait_number_answer(guard, property, before, vector, timeout);
    // Looked up anew, because the lock was released while waiting and a driver restart may have
    // emptied the map; the iterator from above may no longer be valid.
    auto now = _numbers.find(property);
    if (now == _numbers.end() || !_server_up) {
        result.error =
            _lost_reason.isEmpty() ? QStringLiteral("the camera went away") : _lost_reason;
        return result;
    }
    const NumberElement* taken = now->second.find(report);
    result.value = taken ? taken->value : 0.0;
    if (now->second.state == IPS_ALERT) {
        result.error =
            _last_message.isEmpty() ? QStringLiteral("refused by the camera") : _last_message;
        // The camera keeps what it had; so does a reconnect.
        _wanted[property] = now->second.values();
        return result;
    }
    if (!answered) {
        result.error = QStringLiteral("no answer from the camera");
        return result;
    }
    // Remember what the camera took, so a reconnect sends that.
    _wanted[property] = now->second.values();
    result.ok = true;
    return result;
}

// Returns true when the camera has answered, whether it took the values, refused or changed them.
// If 101 is asked for and the camera steps to 100, that update starts the clock, and when no match
// has come 300 ms later it is accepted as the answer. The caller learns which case it was from the
// stored state and values.
bool IndiCamera::_wait_number_answer(std::unique_lock<std::mutex>& guard,
                                     const std::string& property, long long before,
                                     const std::vector<std::pair<std::string, double>>& sent,
                                     std::chrono::milliseconds timeout) {
    // An update already on its way when this was sent may come first: the answer is the update
    // that carries the values sent, or a refusal. One that differs is a value the camera changed
    // (stepped) only once no matching update follows it shortly.
    const auto deadline = Clock::now() + timeout;
    Clock::time_point first_answer{};
    for (;;) {
        auto now = _numbers.find(property);
        if (!_server_up || now == _numbers.end()) {
            return false;
        }
        // An update still marked busy is only progress, not an answer.
        if (now->second.updates > before && now->second.state != IPS_BUSY) {
            if (now->second.state == IPS_ALERT || now->second.carries(sent)) {
                return true;
            }
            if (first_answer == Clock::time_point{}) {
                first_answer = Clock::now();
            } else if (Clock::now() - first_answer > std::chrono::milliseconds(300)) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            // At the deadline a differing answer that has already come counts, even if its 300 ms
            // are not over; only silence is reported as no answer.
            return first_answer != Clock::time_point{};
        }
        _changed.wait_for(guard, std::chrono::milliseconds(20));
    }
}

IndiSetResult IndiCamera::set_control_by_id(const QString& id, double value,
                                            std::chrono::milliseconds timeout) {
    if (id == QLatin1String("exposure")) {
        return _set_exposure(value);
    }
    if (id == QLatin1String("frame_type")) {
        return _set_frame_type(value, timeout);
    }
    std::string property;
    std::string element;
    if (id == QLatin1String("gain") || id == QLatin1String("offset")) {
        // Held just for the lookup and released at the end of this branch, since _set_number locks
        // again.
        std::lock_guard<std::mutex> guard(_lock);
        property = _gain_property(&element, id == QLatin1String("offset"));
    } else if (id == QLatin1String("binning")) {
        // Both directions get the same whole number, so 2.4 becomes 2 x 2. The answer is read from
        // HOR_BIN alone.
        const double bin = std::round(value);
        return _set_number(BINNING, {{"HOR_BIN", bin}, {"VER_BIN", bin}}, "HOR_BIN", timeout);
    } else if (id.startsWith(QLatin1String("roi_"))) {
        return _set_roi_field(id, value, timeout);
    }
    if (property.empty()) {
        IndiSetResult result;
        result.error = QStringLiteral("the camera has no control %1").arg(id);
        return result;
    }
    return _set_number(property, {{element, value}}, element, timeout);
}

// Sends nothing and does not wait: the time is stored and goes out with the next request, so an
// exposure under way ends with its old time. The value comes in milliseconds while the device's
// limits are in seconds; with a minimum of 0.001 s, a wish of 0.2 ms becomes 1 ms.
IndiSetResult IndiCamera::_set_exposure(double value) {
    IndiSetResult result;
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _numbers.find(EXPOSURE);
    const NumberElement* e = it == _numbers.end() ? nullptr : it->second.find(EXPOSURE_VALUE);
    double ms = value;
    if (e && e->max > e->min) {
        ms = std::clamp(ms, e->min * 1000.0, e->max * 1000.0);
    }
    // Written as a negation so that NaN, for which every comparison is false, is refused as well.
    if (!(ms > 0.0)) {
        result.error = QStringLiteral("an exposure must be longer than 0 ms");
        return result;
    }
    // Taken with the next exposure asked for.
    _exposure_ms = ms;
    result.ok = true;
    result.value = ms;
    return result;
}

IndiSetResult IndiCamera::_set_frame_type(double value, std::chrono::milliseconds timeout) {
    IndiSetResult result;
    std::unique_lock<std::mutex> guard(_lock);
    auto it = _switches.find(FRAME_TYPE);
    const int index = static_cast<int>(std::lround(value));
    if (it == _switches.end() || index < 0 ||
        index >= static_cast<int>(it->second.elements.size())) {
        result.error = QStringLiteral("the camera has no such frame type");
        return result;
    }
    // Copied by value, because the wait below releases the lock and the stored elements may be
    // replaced meanwhile. The count beside it lets the wait recognise the next update.
    const std::string element = it->second.elements[index].first;
    const long long before = it->second.updates;
    _wanted_switches[FRAME_TYPE] = element;
    _post([this, element] { _send_switch(FRAME_TYPE, element); });
    _wait(guard, timeout, [&] {
        auto now = _switches.find(FRAME_TYPE);
        return !_server_up || now == _switches.end() || now->second.updates > before;
    });
    auto now = _switches.find(FRAME_TYPE);
    if (now == _switches.end()) {
        result.error = QStringLiteral("the camera went away");
        return result;
    }
    for (std::size_t i = 0; i < now->second.elements.size(); ++i) {
        if (now->second.elements[i].second) {
            result.value = static_cast<double>(i);
        }
    }
    // Judged by the switch that is on now, not by whether an answer came: if index 2 was asked for
    // and the camera still shows 0, the result is not ok and its value is 0.
    result.ok = result.value == index;
    if (!result.ok) {
        result.error =
            _last_message.isEmpty() ? QStringLiteral("refused by the camera") : _last_message;
    }
    return result;
}

IndiSetResult IndiCamera::_set_roi_field(const QString& id, double value,
                                         std::chrono::milliseconds timeout) {
    // CCD_FRAME is set as a whole, so one changed field is put into the region as last reported
    // and the other three go along unchanged.
    cv::Rect r = roi();
    const int v = static_cast<int>(std::lround(value));
    if (id == QLatin1String("roi_x")) {
        r.x = v;
    } else if (id == QLatin1String("roi_y")) {
        r.y = v;
    } else if (id == QLatin1String("roi_width")) {
        r.width = v;
    } else if (id == QLatin1String("roi_height")) {
        r.height = v;
    }
    IndiSetResult result = set_roi(r, timeout);
    // set_roi reports only the width, and the camera may have adjusted any of the fields, so the
    // one that was asked for is read back here.
    const cv::Rect taken = roi();
    result.value = id == QLatin1String("roi_x")       ? taken.x
                   : id == QLatin1String("roi_y")     ? taken.y
                   : id == QLatin1String("roi_width") ? taken.width
                                                      : taken.height;
    return result;
}

cv::Rect IndiCamera::roi() const {
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _numbers.find(FRAME);
    if (it == _numbers.end()) {
        return cv::Rect();
    }
    // An element the device does not define counts as 0. A missing width or height thus gives an
    // empty rectangle, which modes() treats as no region.
    const auto v = [&](const char* name) {
        const NumberElement* e = it->second.find(name);
        return e ? static_cast<int>(std::lround(e->value)) : 0;
    };
    return cv::Rect(v("X"), v("Y"), v("WIDTH"), v("HEIGHT"));
}

cv::Size IndiCamera::sensor_size() const {
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _numbers.find(INFO);
    if (it == _numbers.end()) {
        return cv::Size();
    }
    const NumberElement* x = it->second.find("CCD_MAX_X");
    const NumberElement* y = it->second.find("CCD_MAX_Y");
    // Both dimensions are needed; with only one of them the size is empty, the same as when
    // nothing was reported.
    return x && y ? cv::Size(static_cast<int>(x->value), static_cast<int>(y->value)) : cv::Size();
}

int IndiCamera::sensor_bits() const {
    std::lock_guard<std::mutex> guard(_lock);
    auto it = _numbers.find(INFO);
    const NumberElement* e = it == _numbers.end() ? nullptr : it->second.find("CCD_BITSPERPIXEL");
    return e ? static_cast<int>(e->value) : 0;
}

IndiSetResult IndiCamera::set_roi(const cv::Rect& wanted, std::chrono::milliseconds timeout) {
    cv::Rect r = wanted;
    // An empty rectangle stands for the whole sensor.
    if (r.empty()) {
        const cv::Size full = sensor_size();
        r = cv::Rect(0, 0, full.width, full.height);
    }
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_bayer_locked()) {
            // Clearing the lowest bit rounds down to an even pixel, so 101 becomes 100. The Bayer
            // pattern repeats every two pixels; an odd corner would shift it and the colours would
            // no longer match the reported layout.
            r.x &= ~1;
            r.y &= ~1;
        }
    }
    return _set_number(FRAME, {{"X", r.x}, {"Y", r.y}, {"WIDTH", r.width}, {"HEIGHT", r.height}},
                       "WIDTH", timeout);
}

RegionResult IndiCamera::set_region(const cv::Rect& region) {
    const IndiSetResult set = set_roi(region);
    RegionResult result;
    result.taken = set.ok;
    result.reason = set.error;
    if (set.ok) {
        const cv::Rect taken = roi();
        const cv::Size full = sensor_size();
        // The reverse of set_roi's rule: a region that covers the whole sensor is reported as an
        // empty rectangle. The comparison uses what the camera took, not what was asked for.
        result.region = taken == cv::Rect(0, 0, full.width, full.height) ? cv::Rect() : taken;
    }
    return result;
}

// ---- discovery ----

std::vector<IndiCameraInfo> IndiCamera::discover(const QStringList& servers,
                                                 const std::function<void(const QString&)>& console,
                                                 std::chrono::milliseconds timeout) {
    // Servers are asked one after another, each with its own timeout, so several silent ones add
    // up. One that is invalid or does not answer costs a console line and not the whole search.
    std::vector<IndiCameraInfo> found;
    for (const QString& text : servers) {
        const IndiServerAddress server = parse_indi_server(text);
        if (!server.valid) {
            console(QStringLiteral("INDI server %1: not an address, skipped").arg(text));
            continue;
        }
        // Set before connecting, so the time spent on the connection is taken off the time left
        // for listing the cameras.
        const auto deadline = Clock::now() + timeout;
        Probe probe;
        // The library wants whole seconds and the remaining microseconds apart: 2500 ms becomes 2
        // and 500000.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
        probe.setConnectionTimeout(static_cast<uint32_t>(us / 1000000),
                                   static_cast<uint32_t>(us % 1000000));
        if (!connect_to(probe, server)) {
            console(QStringLiteral("INDI server %1 does not answer: skipped").arg(server.text));
            continue;
        }
        for (const std::string& device : probe.cameras(deadline)) {
            found.push_back({qs(device), server.text});
        }
        // Blocks the signal again for the disconnect, as connect_to restored the old mask when it
        // returned and the server may have gone since.
        const NoSigpipe quiet;
        probe.disconnectServer();
    }
    return found;
}

}  // namespace nightcomb
