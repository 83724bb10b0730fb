#pragma once
// The one way V4l2Controls reaches a Video4Linux device: an ioctl on its node. The program
// uses V4l2DeviceFile; tests answer from a recorded listing of a real camera instead, and
// count what was asked (a stream restart shows as VIDIOC_STREAMON).

namespace nightcomb {

class V4l2Device {
  public:
    virtual ~V4l2Device() = default;
    // Carries out one request on the device: 0, or the errno it failed with.
    virtual int ioctl(unsigned long request, void* argument) = 0;
};

}  // namespace nightcomb
