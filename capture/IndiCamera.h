#pragma once
// An astronomy camera reached through an INDI server (libindiclient). The capture thread calls
// every public operation; the library calls back on its own socket thread, where the state
// below is copied under one lock, each image BLOB is decoded into a fresh frame and handed over
// through a BoundedFrameQueue, and the next exposure is asked for at once, so the camera never
// waits for the capture thread. A driver the server restarts is connected again with the same
// settings; a lost server ends read() with the reason.

#include "capture/BoundedFrameQueue.h"
#include "capture/CameraBackend.h"
#include "capture/IndiServerAddress.h"
#include "capture/SensorFormat.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

namespace nightcomb {

// One camera a server offers, as discovery lists it.
struct IndiCameraInfo {
    QString device;  // the INDI device name, e.g. "CCD Simulator"
    QString server;  // the server as configured, e.g. "localhost:7624"
};

enum class IndiControlKind { Number, Menu, Info };

// A control built from the device's properties, in the camera's own units.
struct IndiControl {
    QString
        id;  // "exposure", "gain", "offset", "binning", "roi_x" ..., "frame_type", "depth", "bayer"
    QString name;  // shown beside it
    IndiControlKind kind = IndiControlKind::Number;
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    double value = 0.0;
    QString unit;
    QStringList items;  // a menu's items, value is the index of the one chosen
    QString text;       // an Info control's value (the Bayer pattern)
};

struct IndiSetResult {
    bool ok = false;
    double value = 0.0;  // as the camera took it (clamped, stepped)
    QString error;       // the camera's reason when refused
};

class IndiCamera : public CameraBackend {
  public:
    enum class Read { Frame, Timeout, Lost };

    IndiCamera(IndiServerAddress server, QString device);
    ~IndiCamera() override;
    IndiCamera(const IndiCamera&) = delete;
    IndiCamera& operator=(const IndiCamera&) = delete;

    // Connects to the server and the device, turns its image BLOBs on and applies the settings
    // set before (a reconnect after a loss keeps them). Waits at most `timeout`.
    bool open(QString* error, std::chrono::milliseconds timeout);
    // Disconnects from the server; the settings are kept for the next open().
    void close();

    // CameraBackend. open() waits at most 10 s; a failure is one of take_notices(). Controls
    // are named as indi_controls() names them; read() is next_frame() without the Lost/Timeout
    // difference, and stop() pauses and disconnects.
    bool open() override;
    bool is_open() const override;
    QString display_name() const override { return _device; }
    std::vector<CameraControl> controls() override;
    ControlResult set_control(const QString& name, double value) override;
    // One mode: the current region at the current binning, with the sensor's depth and mosaic.
    std::vector<CameraMode> modes() override;
    bool start(const CameraMode& mode) override;
    bool read(CameraFrame& frame, std::chrono::milliseconds timeout) override;
    void stop() override;

    std::vector<IndiControl> indi_controls() const;
    // Sends one control by its id and waits (at most `timeout`) for the camera's answer.
    IndiSetResult set_control_by_id(const QString& id, double value,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // The region of interest as CCD_FRAME, in unbinned sensor pixels; an empty rectangle is
    // the full frame. On a Bayer sensor the origin is kept on even pixels so the mosaic stays.
    IndiSetResult set_roi(const cv::Rect& roi,
                          std::chrono::milliseconds timeout = std::chrono::seconds(2));
    cv::Rect roi() const;
    // The window's region: set_roi, answered with the region as the camera took it (empty when
    // it reads the whole sensor).
    RegionResult set_region(const cv::Rect& region) override;
    // The sensor's full size and depth, as CCD_INFO says.
    cv::Size sensor_size() const;
    int sensor_bits() const;

    // Asks for exposures one after another until pause() or stop().
    bool start(QString* error);
    // The oldest frame waiting, Timeout when none came within `timeout`, Lost (with
    // lost_reason()) when the server went away.
    Read next_frame(CameraFrame& frame, std::chrono::milliseconds timeout);
    // Ends the exposures and stays connected.
    void pause();

    const IndiServerAddress& server() const { return _server; }
    QString lost_reason() const;
    // Frames the hand-over dropped because the capture thread was behind.
    long long dropped_frames() const { return _frames.dropped(); }
    std::size_t frames_waiting() const { return _frames.waiting(); }
    static constexpr std::size_t HAND_OVER_FRAMES = 4;
    // Driver restarts seen, and reconnects completed after them.
    int restarts() const { return _restarts.load(); }
    int reconnects() const { return _reconnects.load(); }
    // What was told on the console (restart, reconnect, frames refused) since the last call.
    QStringList take_notices();
    // The exposure the last frame read was taken with (its EXPTIME), in milliseconds.
    double last_frame_exposure_ms() const { return _last_exposure_ms; }

    // The INDI cameras of each server, skipping (with a console line) a server that does not
    // answer within `timeout`.
    static std::vector<IndiCameraInfo> discover(
        const QStringList& servers, const std::function<void(const QString&)>& console,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(900));

  private:
    class Client;
    friend class Client;

    struct NumberElement {
        std::string name;
        std::string label;
        double min = 0, max = 0, step = 0, value = 0;
    };
    struct NumberVector {
        std::vector<NumberElement> elements;
        int state = 0;
        long long updates = 0;
        const NumberElement* find(const std::string& name) const;
        // The elements' values as last reported.
        std::vector<std::pair<std::string, double>> values() const;
        // Every element, with the values wanted (clamped to the element's range, when it has
        // one) in place of those reported.
        std::vector<std::pair<std::string, double>> with(
            const std::vector<std::pair<std::string, double>>& wanted) const;
        // Whether every value sent is the one reported.
        bool carries(const std::vector<std::pair<std::string, double>>& sent) const;
    };
    struct SwitchVector {
        std::vector<std::pair<std::string, bool>> elements;
        std::vector<std::string> labels;
        int rule = 0;
        int state = 0;
        long long updates = 0;
    };

    // Library thread.
    void _on_device(bool added);
    void _store_number(const std::string& property, NumberVector vector);
    void _store_switch(const std::string& property, SwitchVector vector);
    void _store_text(const std::string& property, std::map<std::string, std::string> values);
    void _on_property_removed(const std::string& property);
    // After every stored property: a (re)connected device gets its settings back.
    void _after_property(const std::string& property);
    void _on_message(const std::string& text);
    void _on_server_lost(int exit_code);
    void _on_blob(const char* data, int size, const std::string& format);
    void _on_exposure_state(int state);

    // Any thread: queued for the sender thread, the only one that writes to the server, so
    // neither the library's thread nor the capture thread ever waits on the socket.
    void _post(std::function<void()> send);
    void _sender_loop();
    // Sender thread: the whole vector, built here, never the library's shared copy (which the
    // socket thread rewrites meanwhile); a one-of-many vector is reset before one is set.
    void _send_number(const std::string& property,
                      const std::vector<std::pair<std::string, double>>& values);
    void _send_switch(const std::string& property, const std::string& element);
    void _request_exposure();
    void _send_exposure();
    // After a (re)connect of the device: the settings again; under no lock.
    void _apply_settings();
    bool _wait(std::unique_lock<std::mutex>& guard, std::chrono::milliseconds timeout,
               const std::function<bool()>& done);
    void _notice(const QString& line);
    void _tell_locked(const QString& line);  // a notice, under the lock
    IndiSetResult _set_number(const std::string& property,
                              std::vector<std::pair<std::string, double>> values,
                              const std::string& report, std::chrono::milliseconds timeout);
    // With `guard` holding the lock: whether the camera answered the vector sent (updates past
    // `before`), false when it went away or said nothing in `timeout`.
    bool _wait_number_answer(std::unique_lock<std::mutex>& guard, const std::string& property,
                             long long before,
                             const std::vector<std::pair<std::string, double>>& sent,
                             std::chrono::milliseconds timeout);
    // The controls set_control_by_id() does not send as one number vector; each takes the lock.
    IndiSetResult _set_exposure(double value);
    IndiSetResult _set_frame_type(double value, std::chrono::milliseconds timeout);
    IndiSetResult _set_roi_field(const QString& id, double value,
                                 std::chrono::milliseconds timeout);
    // open()'s steps, on the caller's thread; each takes the lock itself. _start_client() is
    // false when the server does not answer; _connect_device() says why the camera did not
    // connect, empty once it did and its properties stopped coming.
    void _reset_for_open();
    bool _start_client();
    QString _connect_device(std::chrono::milliseconds timeout);
    // Under the lock.
    std::string _gain_property(std::string* element, bool offset) const;
    bool _bayer_locked() const;
    // indi_controls()'s pieces, under the lock: one number element as a control (scaled into
    // its unit), when the camera has it; the frame type menu; the read-only facts.
    void _append_number_control(std::vector<IndiControl>& out, const QString& id,
                                const QString& label, const std::string& property,
                                const std::string& element, double scale,
                                const QString& unit) const;
    void _append_frame_type_control(std::vector<IndiControl>& out) const;
    void _append_info_controls(std::vector<IndiControl>& out) const;

    const IndiServerAddress _server;
    const QString _device;
    std::unique_ptr<Client> _client;
    BoundedFrameQueue _frames{HAND_OVER_FRAMES};
    // The sender thread and its queue.
    std::mutex _post_lock;
    std::condition_variable _posted;
    std::vector<std::function<void()>> _outgoing;
    bool _sender_quit = false;
    bool _disconnect_wanted = false;  // under _post_lock: the server went, end the library's loop
    std::thread _sender;
    // Held by the sender around each send: once the server is lost, the socket thread waits on it
    // so that no send of ours still builds the library's objects while that thread tears down.
    std::mutex _send_lock;
    bool _exposure_posted = false;  // under _lock: one request waiting is enough

    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::map<std::string, NumberVector> _numbers;
    std::map<std::string, SwitchVector> _switches;
    std::map<std::string, std::map<std::string, std::string>> _texts;
    bool _device_present = false;
    bool _connected = false;  // CONNECTION's CONNECT is on
    bool _server_up = false;
    bool _reapply_pending = false;    // a restarted driver waits for its settings
    bool _blob_mode_pending = false;  // BLOBs to be turned on from the socket thread
    bool _closing = false;
    QString _lost_reason;
    QString _last_message;
    QStringList _notices;
    // What was set, re-sent after a reconnect: property -> element values.
    std::map<std::string, std::vector<std::pair<std::string, double>>> _wanted;
    std::map<std::string, std::string> _wanted_switches;
    double _exposure_ms = 10.0;
    std::chrono::steady_clock::time_point _last_request;
    bool _connect_posted = false;
    std::chrono::steady_clock::time_point _device_gone_at;
    std::chrono::steady_clock::time_point _last_define;  // a property first defined

    std::atomic<bool> _running{false};
    std::atomic<int> _restarts{0};
    std::atomic<int> _reconnects{0};
    double _last_exposure_ms = 0.0;  // capture thread only
    QString _open_error;             // capture thread only
};

}  // namespace nightcomb
