// An INDI server that goes away while frames stream: a program of its own, since it ends the
// one server the program has (IndiTestServer.h).

#include "capture/IndiCamera.h"
#include "tests/capture/IndiTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>

#if defined(__SANITIZE_ADDRESS__)
// libindiclient 1.9.9 frees the address of its local-socket connection as a smaller type than it
// made it (SocketAddress::afUnix, TcpSocketPrivate::connectSocket): a size mismatch in the
// library, not here.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

namespace nightcomb {
namespace {

using namespace std::chrono_literals;
using test::indi_server;

// The server killed mid-stream: read() says Lost with the reason instead of waiting for frames
// that will never come, a restart is refused with it, and nothing hangs on the way out.
TEST(IndiServerLost, ReadSaysLostWithTheReasonAndNothingHangs) {
    if (!indi_server().running()) {
        GTEST_SKIP() << "no INDI server for this test: " << indi_server().why_not().toStdString();
    }
    ASSERT_TRUE(indi_server().set({QStringLiteral("CCD Simulator.POLLING_PERIOD.PERIOD_MS=10")}));
    struct Case {
        const char* name;
        QString address;
    };
    // The socket first: the TCP case ends the server for good.
    IndiCamera over_socket(parse_indi_server(indi_server().socket_address()),
                           QString::fromLatin1(test::IndiTestServer::DEVICE));
    IndiCamera over_tcp(parse_indi_server(indi_server().tcp_address()),
                        QString::fromLatin1(test::IndiTestServer::DEVICE));
    QString error;
    ASSERT_TRUE(over_socket.open(&error, 20s)) << error.toStdString();
    ASSERT_TRUE(over_tcp.open(&error, 20s)) << error.toStdString();
    for (IndiCamera* camera : {&over_socket, &over_tcp}) {
        ASSERT_TRUE(camera->set_roi(cv::Rect(0, 0, 64, 48)).ok);
        ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("exposure"), 1.0).ok);
        ASSERT_TRUE(camera->start(&error));
        CameraFrame frame;
        ASSERT_TRUE(test::wait_until(
            [&] { return camera->next_frame(frame, 50ms) == IndiCamera::Read::Frame; }));
    }
    ::kill(indi_server().pid(), SIGKILL);
    indi_server().stop();
    for (IndiCamera* camera : {&over_socket, &over_tcp}) {
        SCOPED_TRACE(camera->server().text.toStdString());
        // Frames already handed over may still be read; then Lost, with why.
        CameraFrame frame;
        IndiCamera::Read r = IndiCamera::Read::Frame;
        ASSERT_TRUE(test::wait_until([&] {
            r = camera->next_frame(frame, 50ms);
            return r == IndiCamera::Read::Lost;
        }));
        EXPECT_TRUE(camera->lost_reason().contains(camera->server().text))
            << camera->lost_reason().toStdString();
        EXPECT_FALSE(camera->is_open());
        EXPECT_EQ(camera->next_frame(frame, 10ms), IndiCamera::Read::Lost);
        camera->pause();
        EXPECT_FALSE(camera->start(&error));
        EXPECT_FALSE(error.isEmpty());
        // Opening again fails (the server is gone) and says so, without waiting for its bound.
        EXPECT_FALSE(camera->open(&error, 20s));
        EXPECT_TRUE(error.contains(QLatin1String("does not answer"))) << error.toStdString();
    }
}

}  // namespace
}  // namespace nightcomb
