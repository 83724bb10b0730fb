#pragma once
// Records a master dark from the camera's frames: the window hands it the frames it takes while
// the telescope is covered, and once it has enough it works out their per-pixel median on its
// own thread and writes it as a 16-bit TIFF, "master_dark_<unix time>.tiff" in the result
// folder (with "_2", "_3", ... when taken), and judges whether it looks dark. GUI thread for
// everything but the median; the destructor waits for a median being written.

#include "app/MatMetaType.h"

#include <QObject>
#include <QString>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

namespace nightcomb {

class DarkRecorder : public QObject {
    Q_OBJECT
  public:
    // Enough for the median to leave out a cosmic ray or a flicker without a long wait.
    static constexpr int DEFAULT_FRAMES = 30;

    DarkRecorder(const QString& folder, qint64 unix_time, int frames = DEFAULT_FRAMES,
                 QObject* parent = nullptr);
    ~DarkRecorder() override;

    // add and full are virtual for the controller's tests' stand-ins.
    // One more frame (copied). A frame of another size than the first starts the collection
    // anew: the camera's size changed. The last frame needed starts the median.
    virtual void add(const cv::Mat& frame);
    int collected() const { return static_cast<int>(_frames.size()); }
    int wanted() const { return _wanted; }
    // True once every frame is in: add() takes no more.
    virtual bool full() const { return _started; }

    // The free name in the folder for a master dark of that time.
    static QString free_name(const QString& folder, qint64 unix_time);

  signals:
    void progress(int collected, int wanted);
    // The master written, or the reason it could not be (path then empty), with its median in
    // the file's scale (of white, 65535) and whether it looks dark (stacking/calibration's
    // dark_verdict), judged here so the window need not read it again.
    void finished(const QString& path, const QString& error, bool looks_dark, int median,
                  int white);

  private:
    const QString _folder;
    const qint64 _unix_time;
    const int _wanted;
    std::vector<cv::Mat> _frames;
    bool _started = false;
    std::thread _thread;
};

}  // namespace nightcomb
