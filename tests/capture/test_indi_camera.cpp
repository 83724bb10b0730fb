// The INDI camera against the CCD simulator of a private indiserver (IndiTestServer.h).

#include "capture/IndiCamera.h"
#include "tests/capture/IndiTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <opencv2/core.hpp>

#if defined(__SANITIZE_ADDRESS__)
// libindiclient 1.9.9 frees the address of its local-socket connection as a smaller type than it
// made it (SocketAddress::afUnix, TcpSocketPrivate::connectSocket): a size mismatch in the
// library, not here. Only this program connects over that socket.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

namespace nightcomb {
namespace {

using namespace std::chrono_literals;
using test::indi_server;
using test::IndiTestServer;

const QString DEVICE = QString::fromLatin1(IndiTestServer::DEVICE);

// Every test starts from the simulator as a fresh server has it, only faster: frames end on its
// poll timer, 1 s by default.
class IndiCameraTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        if (!indi_server().running()) {
            GTEST_SKIP() << "no INDI server for this test: "
                         << indi_server().why_not().toStdString();
        }
        ASSERT_TRUE(
            indi_server().set({QStringLiteral("CCD Simulator.POLLING_PERIOD.PERIOD_MS=10")}));
    }

    // An open camera on the local socket, connected, its frame reset to the full sensor.
    std::unique_ptr<IndiCamera> open_camera(const QString& address = QString()) {
        auto camera = std::make_unique<IndiCamera>(
            parse_indi_server(address.isEmpty() ? indi_server().socket_address() : address),
            DEVICE);
        QString error;
        EXPECT_TRUE(camera->open(&error, 20s)) << error.toStdString();
        return camera;
    }

    // Reads until a frame comes, or Lost, within a generous bound.
    static IndiCamera::Read next_frame(IndiCamera& camera, CameraFrame& frame) {
        for (int i = 0; i < 300; ++i) {
            const IndiCamera::Read r = camera.read(frame, 100ms);
            if (r != IndiCamera::Read::Timeout) {
                return r;
            }
        }
        return IndiCamera::Read::Timeout;
    }
};

TEST_F(IndiCameraTest, DeliversSixteenBitMonoFramesOfTheSensor) {
    auto camera = open_camera();
    ASSERT_TRUE(camera->is_open());
    ASSERT_TRUE(camera->set_roi(cv::Rect()).ok);
    ASSERT_TRUE(camera->set_control(QStringLiteral("exposure"), 10.0).ok);
    QString error;
    ASSERT_TRUE(camera->start(&error)) << error.toStdString();
    CameraFrame frame;
    ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
    EXPECT_EQ(frame.image.type(), CV_16UC1);
    EXPECT_EQ(frame.image.cols, 1280);
    EXPECT_EQ(frame.image.rows, 1024);
    EXPECT_EQ(frame.format.layout, SensorLayout::Mono);
    EXPECT_EQ(frame.format.significant_bits, 16);
    camera->stop();
}

}  // namespace
}  // namespace nightcomb
