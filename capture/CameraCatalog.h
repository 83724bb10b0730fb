#pragma once
// Camera discovery across the back ends: each back end that can find cameras adds a source,
// and the catalog lists what they find, in source order, as CameraEntry values;
// make_camera_backend makes the back end for one. Listed by whoever shows or prints the
// cameras (the window, the capture command) on its own thread; a source may block that thread
// only within its own bound (an INDI server that does not answer: under 1 s).

#include "capture/CameraEntry.h"
#include "capture/VideoDevices.h"

#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace nightcomb {

struct CameraSource {
    QString backend;  // one of the back-end words in CameraEntry.h
    std::function<std::vector<CameraEntry>()> list;
};

// What the program's sources need to look for cameras.
struct CameraDiscoveryOptions {
    DiscoveryRoots roots;
    // config.json indi_servers: host:port, or localhost:/path/to/socket.
    QStringList indi_servers = {QStringLiteral("localhost:7624")};
};

// The simulated camera (only while NIGHTCOMB_TEST_CAMERA is set), as the one entry of a source.
CameraSource test_camera_source();
// The video devices that are there (Video4Linux on Linux, the probe of device 0 elsewhere),
// with no default camera made up when there are none.
CameraSource video_device_source(const DiscoveryRoots& roots = DiscoveryRoots{},
                                 const DiscoveryPlatform& platform = this_platform());

class CameraCatalog {
  public:
    CameraCatalog() = default;
    explicit CameraCatalog(std::vector<CameraSource> sources);

    // The program's sources, in the order the cameras are offered: the simulated camera
    // first (as the window has always listed it), the video devices, then the astronomy
    // cameras of options.indi_servers. Touches no device until list().
    static CameraCatalog standard(const CameraDiscoveryOptions& options = CameraDiscoveryOptions{});

    // Adds a source after those there; a back end outside this file registers its cameras so.
    void add_source(CameraSource source);
    // Every source's cameras in order. A source that throws is skipped with a console line,
    // so one unreachable back end never hides the others.
    std::vector<CameraEntry> list() const;

  private:
    std::vector<CameraSource> _sources;
};

// The entry a user names (the capture command's --camera): by its name as listed, or by its
// detail (a webcam's /dev/videoN); the first that matches.
std::optional<CameraEntry> find_camera(const std::vector<CameraEntry>& entries,
                                       const QString& name_or_detail);

}  // namespace nightcomb
