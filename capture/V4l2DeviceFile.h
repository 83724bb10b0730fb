#pragma once
// A Video4Linux device node opened for its controls beside whoever streams from it (OpenCV
// opens the same node for the frames; Video4Linux lets both hold it). Closed with the object.
// Capture thread only, like the back end that owns it.

#include "capture/V4l2Device.h"

#include <QString>

namespace nightcomb {

class V4l2DeviceFile : public V4l2Device {
  public:
    // Opens `node` (e.g. /dev/video0) without blocking; is_open() says whether it worked.
    explicit V4l2DeviceFile(const QString& node);
    ~V4l2DeviceFile() override;
    V4l2DeviceFile(const V4l2DeviceFile&) = delete;
    V4l2DeviceFile& operator=(const V4l2DeviceFile&) = delete;

    bool is_open() const { return _fd >= 0; }
    // Retried while interrupted by a signal.
    int ioctl(unsigned long request, void* argument) override;

  private:
    int _fd = -1;
};

}  // namespace nightcomb
