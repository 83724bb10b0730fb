#pragma once
// Checks a job's master dark and flat on a thread of its own, so that decoding a large master
// never holds the window: the window asks at Start and goes on when checked() comes back with
// the verdict and the files as read (which the job then takes instead of decoding them again).
// GUI thread for everything but the check itself; one check at a time; the destructor waits for
// a check under way.

#include "stacking/job/MasterCheck.h"
#include "stacking/settings/StackSettings.h"

#include <QObject>
#include <QString>
#include <opencv2/core.hpp>
#include <thread>

namespace nightcomb {

class MasterChecker : public QObject {
    Q_OBJECT
  public:
    explicit MasterChecker(QObject* parent = nullptr);
    ~MasterChecker() override;

    // Starts checking the settings' masters against frames of frame_size (empty: only whether
    // they load), where naming what that size was taken from. False, and nothing started, while
    // a check is under way.
    // Virtual for the controller's tests' stand-ins.
    virtual bool check(const StackSettings& settings, cv::Size frame_size, const QString& where);
    // True from check() until checked() has been sent.
    bool busy() const { return _busy; }

  signals:
    // On this object's thread, once per check.
    void checked(const nightcomb::MasterVerdict& verdict);
    // From the checking thread to this object; not for others.
    void _done(const nightcomb::MasterVerdict& verdict);

  private:
    void _on_done(const MasterVerdict& verdict);

    bool _busy = false;
    std::thread _thread;
};

}  // namespace nightcomb
