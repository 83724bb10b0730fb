#pragma once
// Start with calibration masters: a master that cannot serve is told at Start, not after a
// night's recording fails to stack. Decoding a large one takes a while, so it is checked on the
// MasterChecker's thread (which it owns) and Start waits for the answer with the window
// responsive; the masters read are handed to the next job and let go once it starts. GUI thread
// only, no widget.

#include "control/MasterChecker.h"
#include "control/RecordingController.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

namespace nightcomb {

class MasterCheckController : public QObject {
    Q_OBJECT
  public:
    struct Services {
        // The checker; the real one when empty.
        std::function<MasterChecker*(QObject* parent)> make_checker;
        // Whether nothing records now (Start may be pressed again once the check answered).
        std::function<bool()> idle;
    };

    explicit MasterCheckController(Services services, QObject* parent = nullptr);

    // The masters the last check read, for the next job (which takes them while the files are
    // unchanged); null once a job started with them, or before any check.
    std::shared_ptr<const MasterFiles> masters() const { return _masters; }

  public slots:
    // Start pressed with these choices, the camera's frames of frame_size (empty before the
    // first: only whether the masters load is known) and its name.
    void start(const StackSettings& stack, cv::Size frame_size, const QString& camera_name);
    // A job started: it has the masters now; the next Start reads them again.
    void stacking_started();
    // The close went through: a late answer starts nothing.
    void close();

  signals:
    // The recording may start now (with masters() for its job).
    void start_ready();
    // Start is offered (or not, while a check runs or a recording goes on).
    void start_enabled(bool enabled);
    void status(const QString& text);
    void clear_status();
    // The masters cannot serve: the box says why.
    void alert(nightcomb::RecordingController::Alert kind, const QString& title,
               const QString& text);

  private:
    void _on_checked(const MasterVerdict& verdict);

    Services _services;
    MasterChecker* _checker = nullptr;
    std::shared_ptr<const MasterFiles> _masters;
    bool _closed = false;
};

}  // namespace nightcomb
