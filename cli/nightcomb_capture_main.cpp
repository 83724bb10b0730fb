// nightcomb-capture: lists the cameras, lists a camera's controls, or records from a camera with
// the same capture thread and disk writer the window uses. Progress and messages go to standard
// error, the files written to standard output, one a line.

#include "app/AppPaths.h"
#include "app/OpenCvSetup.h"
#include "app/Version.h"
#include "capture/CameraBackend.h"
#include "capture/CameraCatalog.h"
#include "capture/CameraThread.h"
#include "capture/IndiServerAddress.h"
#include "capture/VideoDevices.h"
#include "cli/CaptureCommand.h"
#include "cli/CaptureRun.h"
#include "stacking/frames/PathBytes.h"

#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using nightcomb::CaptureAction;
using nightcomb::CaptureCommand;

void print_err(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Standard output carries only what the program was asked for (the camera list, the controls,
// the files written): discovery and the capture thread write their console lines to standard
// output, so from here on that is standard error and the answers get a stream of their own.
FILE* reserve_stdout_for_answers() {
    std::fflush(stdout);
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return out != nullptr ? out : stderr;
}

void print_to(FILE* out, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
    std::fflush(out);
}

// Not app.arguments(): bytes that are not valid UTF-8 in a path must survive.
QStringList arguments_as_bytes(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << nightcomb::path_from_bytes(QByteArray(argv[i]));
    }
    return args;
}

// The cameras a user can name, as the window lists them: the simulated one when
// NIGHTCOMB_TEST_CAMERA asks for it, the Video4Linux devices, then the INDI cameras of
// config.json's indi_servers (by their device name, the server as detail).
std::vector<nightcomb::CameraEntry> cameras() {
    const QString config = nightcomb::resolve_app_paths(nightcomb::current_app_paths_input())
                               .settings_file(QStringLiteral("config.json"));
    nightcomb::CameraDiscoveryOptions options;
    options.indi_servers = nightcomb::indi_servers_from_config(config);
    return nightcomb::CameraCatalog::standard(options).list();
}

QString number_text(double v) {
    return QString::number(v, 'g', 10);
}

// One control as --controls prints it: name, kind, range (or the menu's items), unit and value,
// separated by tabs.
QString control_line(const nightcomb::CameraControl& c) {
    using Kind = nightcomb::CameraControl::Kind;
    QString kind;
    QString range;
    switch (c.kind) {
        case Kind::Number:
            kind = QStringLiteral("number");
            range = QStringLiteral("%1..%2 step %3")
                        .arg(number_text(c.minimum), number_text(c.maximum), number_text(c.step));
            break;
        case Kind::Switch:
            kind = QStringLiteral("switch");
            range = QStringLiteral("0|1");
            break;
        case Kind::Menu: {
            kind = QStringLiteral("menu");
            QStringList items;
            for (const auto& item : c.menu) {
                items << QStringLiteral("%1=%2").arg(number_text(item.value), item.name);
            }
            range = items.join(QLatin1Char('|'));
            break;
        }
    }
    return QStringList{c.name, kind, range, c.unit, number_text(c.value)}.join(QLatin1Char('\t'));
}

// The read end of the pipe the SIGINT handler writes to; the handler does nothing else.
int interrupt_pipe[2] = {-1, -1};

void on_interrupt(int) {
    const char byte = 1;
    (void)!write(interrupt_pipe[1], &byte, 1);
}

// --list: one camera a line, BACKEND<TAB>NAME<TAB>DETAIL.
int list_cameras(FILE* answers) {
    for (const nightcomb::CameraEntry& c : cameras()) {
        print_to(answers, (c.backend + QLatin1Char('\t') + c.name + QLatin1Char('\t') + c.detail +
                           QLatin1Char('\n'))
                              .toUtf8());
    }
    return 0;
}

// --controls: the camera is asked directly (no capture thread runs), then let go.
int list_controls(const nightcomb::CameraEntry& camera, FILE* answers) {
    const std::unique_ptr<nightcomb::CameraBackend> backend =
        nightcomb::make_camera_backend(camera);
    if (!backend || !backend->open()) {
        print_err(QStringLiteral("nightcomb-capture: %1 does not open\n").arg(camera.name));
        return 1;
    }
    for (const nightcomb::CameraControl& control : backend->controls()) {
        print_to(answers, (control_line(control) + QLatin1Char('\n')).toUtf8());
    }
    backend->stop();
    return 0;
}

// Ctrl-C reaches the run through a pipe the handler writes to, read by the event loop.
bool route_interrupts_to(nightcomb::CaptureRun& run, QSocketNotifier** notifier) {
    if (pipe(interrupt_pipe) != 0) {
        print_err(QStringLiteral("nightcomb-capture: no pipe for Ctrl-C\n"));
        return false;
    }
    *notifier = new QSocketNotifier(interrupt_pipe[0], QSocketNotifier::Read, &run);
    QObject::connect(*notifier, &QSocketNotifier::activated, &run, [&run] {
        char byte = 0;
        (void)!read(interrupt_pipe[0], &byte, 1);
        run.interrupt();
    });
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C while the frames are being written ends the program at once.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    return true;
}

// Records with the window's capture thread and disk writer until the run says it is done.
int record(QCoreApplication& app, const nightcomb::CameraEntry& camera, const CaptureCommand& cmd,
           FILE* answers) {
    nightcomb::CameraThread thread(camera.index < 0 ? 0 : camera.index);
    if (camera.index < 0) {
        thread.choose_camera(camera);
    }
    thread.set_camera_name(camera.name);

    const bool terminal = isatty(STDERR_FILENO) != 0;
    bool progress_shown = false;
    // The settings go to the camera as the window sends them, by the names its back end gives.
    nightcomb::CaptureRun run(
        thread, cmd, camera.backend,
        [&](const QString& text) {
            progress_shown = true;
            print_err(terminal ? QStringLiteral("\r%1\x1b[K").arg(text) : text + QLatin1Char('\n'));
        },
        [&](const QString& text) {
            if (terminal && progress_shown) {
                print_err(QStringLiteral("\n"));
                progress_shown = false;
            }
            print_err(QStringLiteral("nightcomb-capture: %1\n").arg(text));
        });
    QSocketNotifier* interrupt_notifier = nullptr;
    if (!route_interrupts_to(run, &interrupt_notifier)) {
        return 1;
    }
    int status = 1;
    QObject::connect(&run, &nightcomb::CaptureRun::finished, &app, [&](int s) {
        status = s;
        if (terminal && progress_shown) {
            print_err(QStringLiteral("\n"));
        }
        for (const QString& path : run.written()) {
            print_to(answers, nightcomb::path_to_bytes(path) + '\n');
        }
        // The camera is released and the writer joined on the capture thread; the program ends
        // once it has.
        thread.request_stop();
    });
    QObject::connect(&thread, &QThread::finished, &app, [&] { app.exit(status); });
    thread.start();
    if (!run.start()) {
        thread.request_stop();
    }
    const int code = app.exec();
    thread.wait();
    return code;
}

}  // namespace

int main(int argc, char* argv[]) {
    FILE* answers = reserve_stdout_for_answers();
    const nightcomb::CaptureCommandParse parse =
        nightcomb::parse_capture_command(arguments_as_bytes(argc, argv));
    if (parse.version) {
        print_to(
            answers,
            QStringLiteral("nightcomb-capture %1\n").arg(nightcomb::program_version()).toUtf8());
        return 0;
    }
    if (parse.help) {
        print_to(answers, nightcomb::capture_usage_text().toUtf8());
        return 0;
    }
    if (!parse.ok) {
        print_err(QStringLiteral("nightcomb-capture: %1\n%2")
                      .arg(parse.error, nightcomb::capture_usage_text()));
        return 2;
    }
    QCoreApplication app(argc, argv);
    nightcomb::prepare_opencv();
    const CaptureCommand& cmd = parse.command;
    if (cmd.action == CaptureAction::List) {
        return list_cameras(answers);
    }
    const std::optional<nightcomb::CameraEntry> camera =
        nightcomb::find_camera(cameras(), cmd.camera);
    if (!camera) {
        print_err(QStringLiteral("nightcomb-capture: no camera %1 (--list shows the names)\n")
                      .arg(cmd.camera));
        return 2;
    }
    if (cmd.action == CaptureAction::Controls) {
        return list_controls(*camera, answers);
    }
    return record(app, *camera, cmd, answers);
}
