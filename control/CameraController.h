#pragma once
// The camera's decisions for the window: the cameras offered (the window's devices at once,
// the catalog's other cameras once a search on its own thread has found them, so the window
// never waits on a server), the camera chosen, its controls as the camera reports them, the
// values remembered per camera (config.json `cameras`) and sent again when it opens, the
// region of interest, the rates line, and what a lost camera leads to (the recording ended,
// a reconnect offered). GUI thread only, no widget; the capture thread's reports reach its
// slots by queued signals.

#include "capture/CameraEntry.h"
#include "capture/CameraFacts.h"
#include "capture/CameraReport.h"

#include <QJsonObject>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;

namespace nightcomb {

class CameraController : public QObject {
    Q_OBJECT
  public:
    struct Services {
        // Every camera the catalog finds, with these INDI servers; called on the search's
        // thread, within the bounds of its sources.
        std::function<std::vector<CameraEntry>(const QStringList& indi_servers)> list_cameras;
        // To the capture thread.
        std::function<void(const CameraEntry& entry)> choose;
        std::function<void(const QString& name, double value)> set_control;
        std::function<void(const cv::Rect& region)> set_region;
        // What a recording's folder keeps of the camera's settings, for the FITS header.
        std::function<void(const CameraFacts& facts)> set_facts;
        // Whether frames are being recorded now.
        std::function<bool()> recording;
        // Frames of the current recording handed to the writer, those still in memory, and
        // those the camera delivered that were not recorded.
        std::function<int()> recorded;
        std::function<int()> in_memory;
        std::function<int()> dropped;
    };

    // Whether the camera page's own exposure and gain (OpenCV's numbers, config.json's
    // `exposure` and `gain`) set this control of the chosen camera: a webcam's or the simulated
    // camera's Exposure and Gain. An astronomy camera's are its own controls, in its units.
    bool page_owns(const QString& control) const;

    explicit CameraController(Services services, QObject* parent = nullptr);
    // Waits for a search still running (its sources are bounded).
    ~CameraController() override;

    // The cameras offered, in the order camera_selector lists them.
    const std::vector<CameraEntry>& cameras() const { return _cameras; }
    // The one chosen; an empty entry before any.
    const CameraEntry& chosen() const { return _chosen; }
    // config.json `cameras`: per camera name, its "controls" (name: value) and "region"
    // ([x, y, width, height]).
    QJsonObject remembered() const { return _remembered; }
    void remember(const QJsonObject& cameras) { _remembered = cameras; }
    // config.json `indi_servers`: where the next search looks for astronomy cameras.
    QStringList servers() const { return _servers; }
    void set_servers(const QStringList& servers) { _servers = servers; }
    // The part of the whole frame the frames show now: the region taken, else all of a frame
    // of this size.
    QRect shown_area(const QSize& frame) const {
        return _region.isEmpty() ? QRect(QPoint(0, 0), frame) : _region;
    }
    // A search is running or asked for after the one running.
    bool searching() const { return _searcher.joinable() || _search_again; }

  public slots:
    // The window's own device list, offered at once; the first becomes the chosen one
    // without being sent (the capture thread starts with it).
    void offer(const std::vector<CameraEntry>& entries);
    // Starts a search for more cameras; one asked while one runs is run after it.
    void discover();
    // The camera of camera_selector's row.
    void choose(int row);
    void camera_reported(const nightcomb::CameraReport& report);
    // The user set a control on the page.
    void control_changed(const QString& name, double value);
    void control_answered(const QString& name, const nightcomb::ControlResult& result);
    // A rectangle drawn or typed (whole-frame pixels); an empty one is the full frame.
    void region_chosen(const QRect& region);
    void region_answered(const nightcomb::RegionResult& result);
    void format_reported(const nightcomb::SensorFormat& format);
    void camera_lost(const QString& name, const QString& reason);
    // The user took the reconnect offer: the same camera is opened again, with its values.
    void reconnect();
    // The camera's own frame rate (fps_signal), and the periodic check's clock.
    void camera_rate(double fps);
    void tick(double monotonic_seconds);

  signals:
    // Rows to add to camera_selector, after those there.
    void cameras_added(const QStringList& names);
    // The controls to build the page's from (the page's own omitted).
    void controls_shown(const std::vector<nightcomb::CameraControl>& controls);
    // A control's value as the camera holds it (after a clamp, or a refusal).
    void control_shown(const QString& name, double value);
    void region_shown(const QRect& region);
    // The page's own exposure and gain apply to the chosen camera (a webcam) or not.
    void page_controls_shown(bool apply);
    void sensor_shown(const QString& text);
    void rates_shown(const QString& text);
    void status(const QString& text);
    // The loss of the chosen camera, said until it answers again (another camera chosen, or a
    // report after the reconnect): later status lines must not hide it. Empty: answering.
    void lost_shown(const QString& text);
    // The recording of a camera that stopped answering ends here, with what is on disk.
    void end_recording();
    void reconnect_offered(const QString& name);

  private:
    void _search(const QStringList& servers);
    void _poll_search();
    void _reapply();
    // The exposure (in ms), gain and binning among the camera's own controls, to the capture
    // thread when they changed; nothing while none is known.
    void _send_facts();
    QJsonObject _entry_of(const QString& camera) const;
    void _store(const QString& camera, const QJsonObject& entry);

    Services _services;
    std::vector<CameraEntry> _cameras;
    CameraEntry _chosen;
    QJsonObject _remembered;
    QStringList _servers;
    // Set by a choose or a reconnect: the next report is of a camera just opened.
    bool _fresh = false;
    bool _lost = false;  // the loss is being said
    void _clear_lost();
    std::vector<CameraControl> _controls;  // as last reported
    QRect _region;
    std::string _facts_sent;
    std::vector<std::pair<QString, double>> _asked;  // sent, not yet answered

    double _camera_fps = 0.0;
    double _last_tick = -1.0;
    int _last_written = 0;
    double _writer_fps = 0.0;

    // The search's thread and what it found, handed over under the lock; the GUI thread's
    // timer looks for the flag and joins it.
    std::thread _searcher;
    std::atomic<bool> _search_done{false};
    QTimer* _poll;
    bool _search_again = false;
    std::mutex _found_lock;
    std::vector<CameraEntry> _found;
};

}  // namespace nightcomb

Q_DECLARE_METATYPE(std::vector<nightcomb::CameraControl>)
