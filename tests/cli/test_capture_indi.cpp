// nightcomb-capture against the CCD simulator of a private indiserver (IndiTestServer.h): the
// camera settings of the command line reach the INDI camera by its own properties (exposure,
// gain, offset, binning, the frame) before the first frame is recorded, a clamp is said and a
// depth it does not give is refused with status 2.

#include "capture/CameraFacts.h"
#include "capture/SerLayout.h"
#include "stacking/frames/SerReader.h"
#include "tests/capture/IndiTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

using namespace nightcomb;

namespace {

using test::indi_server;
using test::IndiTestServer;

struct CliRun {
    int code = -1;  // -1: did not end in time
    QString out;
    QString err;
};

CliRun run_capture(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("NIGHTCOMB_TEST_CAMERA");
    // libindiclient 1.9.9 frees its local-socket address as a smaller type than it made it: a
    // size mismatch in the library (see test_indi_camera), not in the program.
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ':') +
                                   QStringLiteral("new_delete_type_mismatch=0"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NIGHTCOMB_CAPTURE_EXE), args);
    CliRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class CaptureIndiTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        if (!indi_server().running()) {
            GTEST_SKIP() << indi_server().why_not().toStdString();
        }
        // The program reads its servers from config.json in the working folder (a build tree
        // has no installed settings folder).
        QFile config(QDir::current().filePath("config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("{\"indi_servers\": [\"%1\"]}\n")
                         .arg(indi_server().socket_address())
                         .toUtf8());
    }
};

// Pins --offset, --binning, --roi and --depth reaching an INDI camera (they were refused with
// status 2), each as the driver holds it afterwards, and the recording starting at the region
// over the binning, never with a frame of the size before.
TEST_F(CaptureIndiTest, SettingsReachTheDriverBeforeTheFirstFrame) {
    const CliRun r = run_capture({"--camera", IndiTestServer::DEVICE, "--exposure", "10", "--gain",
                                  "50", "--offset", "5", "--binning", "2", "--roi", "0,0,640,480",
                                  "--depth", "16", "--frames", "3", "-o", path("rec")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, path("rec/recording.ser") + "\n");
    std::string error;
    const auto reader =
        SerReader::open(QFile::encodeName(path("rec/recording.ser")).toStdString(), &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->count(), 3);
    EXPECT_EQ(reader->header().width, 320);
    EXPECT_EQ(reader->header().height, 240);
    EXPECT_EQ(reader->header().pixel_depth, 16);
    EXPECT_EQ(reader->header().color_id, SER_COLOR_MONO);
    EXPECT_EQ(indi_server().get("CCD_OFFSET.OFFSET").toDouble(), 5.0);
    EXPECT_EQ(indi_server().get("CCD_GAIN.GAIN").toDouble(), 50.0);
    EXPECT_EQ(indi_server().get("CCD_BINNING.HOR_BIN").toDouble(), 2.0);
    QFile facts_file(path("rec/recording.camera"));
    ASSERT_TRUE(facts_file.open(QIODevice::ReadOnly));
    const CameraFacts facts = parse_camera_facts(facts_file.readAll().toStdString());
    EXPECT_EQ(facts.exposure_ms, 10.0);
    EXPECT_EQ(facts.gain, 50.0);
    EXPECT_EQ(facts.binning, 2);
    // Back to the whole frame unbinned for the next case.
    const CliRun back = run_capture({"--camera", IndiTestServer::DEVICE, "--binning", "1", "--roi",
                                     "0,0,1280,1024", "--frames", "1", "-o", path("back")});
    ASSERT_EQ(back.code, 0) << back.err.toStdString();
    // With nothing asked, the camera's own settings still go into the recording's facts.
    const CliRun plain =
        run_capture({"--camera", IndiTestServer::DEVICE, "--frames", "1", "-o", path("plain")});
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    QFile plain_facts(path("plain/recording.camera"));
    ASSERT_TRUE(plain_facts.open(QIODevice::ReadOnly));
    const CameraFacts own = parse_camera_facts(plain_facts.readAll().toStdString());
    EXPECT_EQ(own.gain, 50.0);
    EXPECT_EQ(own.binning, 1);
    EXPECT_TRUE(own.exposure_ms.has_value());
}

TEST_F(CaptureIndiTest, AClampIsSaidARefusalEndsWithTwo) {
    struct Case {
        const char* name;
        QStringList settings;
        int code;
        const char* said;
    };
    const Case cases[] = {
        {"gain above its range", {"--gain", "100000"}, 0, "--gain 100000: CCD Simulator took 100"},
        {"a depth it does not give",
         {"--depth", "8"},
         2,
         "--depth 8: CCD Simulator gives only 16-bit frames"},
        {"offset below its range",
         {"--offset", "-1e9"},
         0,
         "--offset -1000000000: CCD Simulator took 0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = path(QStringLiteral("rec%1").arg(n++));
        const CliRun r = run_capture(QStringList{"--camera", IndiTestServer::DEVICE} + c.settings +
                                     QStringList{"--frames", "2", "-o", out});
        ASSERT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
        EXPECT_EQ(QFileInfo::exists(out), c.code == 0);
    }
}

}  // namespace
