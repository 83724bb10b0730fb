#pragma once
// The live picture's one-frame mailbox between the capture thread and the window. The capture
// thread puts every frame (replacing the one not yet taken); the window takes the newest when it
// is told one is there. However long the window is busy, it holds at most one frame: a queue of
// copies would grow by a frame every 33 ms while the GUI thread is held up.

#include <QObject>
#include <mutex>
#include <opencv2/core.hpp>

namespace nightcomb {

class LatestFrame : public QObject {
    Q_OBJECT
  public:
    explicit LatestFrame(QObject* parent = nullptr) : QObject(parent) {}

    // Any thread. A frame due for drawing that is replaced before it was taken passes its due
    // on to the frame replacing it.
    void put(const cv::Mat& frame, bool should_update_ui);
    // The thread this object lives in: the newest frame, or false when there is none.
    bool take(cv::Mat* frame, bool* should_update_ui);

  signals:
    // Sent when the mailbox goes from empty to full; received in this object's thread.
    void frame_ready();

  private:
    std::mutex _mutex;
    cv::Mat _frame;
    bool _update = false;
    bool _full = false;
};

}  // namespace nightcomb
