// Frames from the INDI CCD simulator through IndiCamera, as the capture thread reads them: a
// 640x480 region at 16 bits with 10 ms exposures and the full 1280x1024 frame, over the local
// socket and over TCP (frames/s taken, frames the hand-over dropped, memory before and after),
// and how long a control change takes to reach a frame (exposure: the first frame whose EXPTIME
// is the new one; region: the first frame of the new size). The server is the tests' own, in a
// private network namespace (tests/capture/IndiTestServer.h). Not a test: it reports figures.
//
//   indi_capture [seconds per case=10] [simulator poll period ms=1]

#include "capture/IndiCamera.h"
#include "tests/capture/IndiTestServer.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

using namespace nightcomb;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double rss_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096.0 / (1 << 20);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stream {
    double fps = 0;
    long long frames = 0;
    long long dropped = 0;
    double rss_before = 0, rss_after = 0;
};

Stream stream(IndiCamera& camera, double seconds) {
    Stream s;
    CameraFrame frame;
    QString error;
    camera.start(&error);
    // Settle: the first frames after a change may still be of the size before.
    for (int i = 0; i < 20; ++i) {
        camera.next_frame(frame, 1000ms);
    }
    s.rss_before = rss_mib();
    const long long dropped = camera.dropped_frames();
    const auto start = Clock::now();
    while (ms_since(start) < seconds * 1000.0) {
        if (camera.next_frame(frame, 500ms) == IndiCamera::Read::Frame) {
            ++s.frames;
        }
    }
    s.fps = s.frames / (ms_since(start) / 1000.0);
    s.dropped = camera.dropped_frames() - dropped;
    s.rss_after = rss_mib();
    camera.pause();
    while (camera.next_frame(frame, 200ms) == IndiCamera::Read::Frame) {
    }
    return s;
}

void report(const char* name, const Stream& s) {
    std::printf("%-34s %8.1f frames/s  %7lld frames  %5lld dropped  RSS %.0f -> %.0f MiB\n", name,
                s.fps, s.frames, s.dropped, s.rss_before, s.rss_after);
}

// Median and largest of the times from a change to the first frame that shows it.
void latencies(IndiCamera& camera, int rounds) {
    QString error;
    camera.set_roi(cv::Rect(0, 0, 640, 480));
    camera.set_control_by_id(QStringLiteral("exposure"), 10);
    camera.start(&error);
    CameraFrame frame;
    std::vector<double> exposure, region;
    for (int i = 0; i < rounds; ++i) {
        const double wanted = i % 2 ? 10.0 : 20.0;
        auto start = Clock::now();
        camera.set_control_by_id(QStringLiteral("exposure"), wanted);
        while (camera.next_frame(frame, 2000ms) == IndiCamera::Read::Frame &&
               std::abs(camera.last_frame_exposure_ms() - wanted) > 1e-6) {
        }
        exposure.push_back(ms_since(start));
        const cv::Size size = i % 2 ? cv::Size(640, 480) : cv::Size(320, 240);
        start = Clock::now();
        camera.set_roi(cv::Rect(cv::Point(0, 0), size));
        while (camera.next_frame(frame, 2000ms) == IndiCamera::Read::Frame &&
               frame.image.size() != size) {
        }
        region.push_back(ms_since(start));
    }
    camera.pause();
    for (auto* list : {&exposure, &region}) {
        std::sort(list->begin(), list->end());
    }
    std::printf(
        "control change -> frame (%d rounds): exposure median %.1f ms, max %.1f ms;"
        " region median %.1f ms, max %.1f ms\n",
        rounds, exposure[exposure.size() / 2], exposure.back(), region[region.size() / 2],
        region.back());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int poll_ms = argc > 2 ? std::atoi(argv[2]) : 1;
    test::IndiTestServer& server = test::indi_server();
    if (!server.running()) {
        std::fprintf(stderr, "no INDI server: %s\n", qPrintable(server.why_not()));
        return 1;
    }
    server.set({QStringLiteral("CCD Simulator.POLLING_PERIOD.PERIOD_MS=%1").arg(poll_ms)});
    std::printf("INDI CCD simulator, poll period %d ms, %.0f s per case\n", poll_ms, seconds);
    const bool tcp_first = argc > 3 && QByteArray(argv[3]) == "tcp";
    const QStringList addresses = tcp_first
                                      ? QStringList{server.tcp_address(), server.socket_address()}
                                      : QStringList{server.socket_address(), server.tcp_address()};
    for (const QString& address : addresses) {
        const bool tcp = address == server.tcp_address();
        IndiCamera camera(parse_indi_server(address),
                          QString::fromLatin1(test::IndiTestServer::DEVICE));
        QString error;
        if (!camera.open(&error, 20s)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // The driver takes its default poll period again as it connects.
        server.set({QStringLiteral("CCD Simulator.POLLING_PERIOD.PERIOD_MS=%1").arg(poll_ms)});
        std::printf("%s: poll period %s ms\n", qPrintable(address),
                    qPrintable(server.get(QStringLiteral("POLLING_PERIOD.PERIOD_MS"))));
        camera.set_control_by_id(QStringLiteral("exposure"), 10);
        camera.set_roi(cv::Rect(0, 0, 640, 480));
        report(tcp ? "TCP, 640x480 16-bit, 10 ms" : "socket, 640x480 16-bit, 10 ms",
               stream(camera, seconds));
        camera.set_roi(cv::Rect());
        report(tcp ? "TCP, 1280x1024 16-bit, 10 ms" : "socket, 1280x1024 16-bit, 10 ms",
               stream(camera, seconds));
        if (!tcp) {
            latencies(camera, 20);
        }
        camera.close();
    }
    server.stop();
    return 0;
}
