#pragma once
// One indiserver with the CCD simulator per test program, in a private network namespace that
// has only loopback (unshare --net), so no server of the tests listens on any network. The test
// process joins that namespace once, before it starts any thread of its own, to reach the
// server's local socket (an abstract socket, scoped to the namespace) and its TCP port. Ended by
// its pid when the program exits. Tests call indi_server() and skip when it says why not.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

extern char** environ;

namespace nightcomb::test {

class IndiTestServer {
  public:
    static constexpr int PORT = 7631;
    static constexpr const char* DEVICE = "CCD Simulator";

    IndiTestServer() { _start(); }
    ~IndiTestServer() { stop(); }

    bool running() const { return _pid > 0 && _why_not.isEmpty(); }
    QString why_not() const { return _why_not; }
    pid_t pid() const { return _pid; }
    // The server over its local socket, and over TCP.
    QString socket_address() const { return QStringLiteral("localhost:") + _socket; }
    QString tcp_address() const { return QStringLiteral("127.0.0.1:%1").arg(PORT); }
    QString folder() const { return _dir ? _dir->path() : QString(); }

    // Sets properties the way a user's other client would: indi_setprop, one assignment
    // ("CCD Simulator.POLLING_PERIOD.PERIOD_MS=10") per argument, waiting for it to finish.
    bool set(const QStringList& assignments) const {
        QStringList args{QStringLiteral("indi_setprop"), QStringLiteral("-p"),
                         QString::number(PORT)};
        args += assignments;
        return _run(args) == 0;
    }
    // The value of one element as the server has it now (indi_getprop).
    QString get(const QString& property_element) const {
        const QString out_path = QDir(folder()).filePath(QStringLiteral("getprop.txt"));
        QStringList args{QStringLiteral("indi_getprop"),
                         QStringLiteral("-p"),
                         QString::number(PORT),
                         QStringLiteral("-t"),
                         QStringLiteral("2"),
                         QString::fromLatin1(DEVICE) + '.' + property_element};
        if (_run(args, out_path) != 0) {
            return QString();
        }
        QFile out(out_path);
        out.open(QIODevice::ReadOnly);
        const QString line = QString::fromUtf8(out.readAll()).trimmed();
        const int eq = line.indexOf(QLatin1Char('='));
        return eq < 0 ? QString() : line.mid(eq + 1);
    }

    // The simulator's process (the server's child), or 0.
    pid_t driver_pid() const {
        QDir proc(QStringLiteral("/proc"));
        for (const QString& entry : proc.entryList(QDir::Dirs)) {
            bool ok = false;
            const int pid = entry.toInt(&ok);
            if (!ok) {
                continue;
            }
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray text = stat.readAll();
            const int close = text.lastIndexOf(')');
            const QByteArray comm = text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1);
            const QList<QByteArray> rest = text.mid(close + 2).split(' ');
            if (rest.size() > 1 && comm.startsWith("indi_simulator") && rest[0] != "Z" &&
                rest[1].toInt() == _pid) {
                return pid;
            }
        }
        return 0;
    }

    void stop() {
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            int status = 0;
            ::waitpid(_pid, &status, 0);
            _pid = 0;
        }
    }

  private:
    void _start() {
        _dir = std::make_unique<QTemporaryDir>();
        if (!_dir->isValid()) {
            _why_not = QStringLiteral("no temporary folder for the INDI server");
            return;
        }
        _socket = QDir(_dir->path()).filePath(QStringLiteral("indiserver.sock"));
        const QByteArray script =
            QStringLiteral(
                "ip link set lo up && exec indiserver -p %1 -u %2 -r 5 indi_simulator_ccd")
                .arg(PORT)
                .arg(_socket)
                .toLocal8Bit();
        const QByteArray log =
            QDir(_dir->path()).filePath(QStringLiteral("server.log")).toLocal8Bit();
        const char* argv[] = {"unshare", "--net", "sh", "-c", script.constData(), nullptr};
        const int log_fd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The driver keeps its configuration under $HOME/.indi: here, never the user's.
        std::vector<QByteArray> env_text;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "HOME=", 5) != 0) {
                env_text.emplace_back(*e);
            }
        }
        env_text.push_back("HOME=" + _dir->path().toLocal8Bit());
        std::vector<char*> env;
        for (QByteArray& e : env_text) {
            env.push_back(e.data());
        }
        env.push_back(nullptr);
        // fork rather than spawn, to tie the server's life to this process: a test that crashes
        // must not leave it running.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (log_fd >= 0) {
                ::dup2(log_fd, 1);
                ::dup2(log_fd, 2);
            }
            ::execvpe("unshare", const_cast<char**>(argv), env.data());
            ::_exit(127);
        }
        if (log_fd >= 0) {
            ::close(log_fd);
        }
        if (pid < 0) {
            _why_not = QStringLiteral("cannot start unshare: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        _pid = pid;
        // The shell execs indiserver in place, so the pid is the server's once it runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = 0;
                QFile f(QString::fromLocal8Bit(log));
                f.open(QIODevice::ReadOnly);
                _why_not = QStringLiteral("unshare --net is not permitted here: %1")
                               .arg(QString::fromLocal8Bit(f.readAll()).trimmed());
                return;
            }
            const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(_pid));
            if (exe.endsWith(QLatin1String("/indiserver"))) {
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                _why_not = QStringLiteral("indiserver did not start");
                stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const int ns = ::open(QStringLiteral("/proc/%1/ns/net").arg(_pid).toLocal8Bit().constData(),
                              O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            _why_not = QStringLiteral("cannot join the INDI server's network namespace: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
            if (ns >= 0) {
                ::close(ns);
            }
            stop();
            return;
        }
        ::close(ns);
        // Ready once it accepts connections on its port.
        for (;;) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(PORT);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(s);
            if (up) {
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                _why_not = QStringLiteral("indiserver does not accept connections");
                stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // And once the simulator has defined its properties: a property set before is lost.
        while (get(QStringLiteral("POLLING_PERIOD.PERIOD_MS")).isEmpty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                _why_not = QStringLiteral("the CCD simulator defines no properties");
                stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int _run(const QStringList& args, const QString& out_path = QString()) const {
        std::vector<QByteArray> bytes;
        for (const QString& a : args) {
            bytes.push_back(a.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (QByteArray& b : bytes) {
            argv.push_back(b.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const QByteArray out =
            out_path.isEmpty() ? QByteArray("/dev/null") : out_path.toLocal8Bit();
        posix_spawn_file_actions_addopen(&files, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (rc != 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<QTemporaryDir> _dir;
    QString _socket;
    pid_t _pid = 0;
    QString _why_not;
};

// The program's one server, started at the first call.
inline IndiTestServer& indi_server() {
    static IndiTestServer server;
    return server;
}

// A FITS file the simulator's directory mode reads: one 16-bit plane (BZERO 32768) with the
// PIXSIZE1 it needs, and BAYERPAT when given.
inline QByteArray fits_file_of(const cv::Mat& image16, const QString& bayer = QString()) {
    QByteArray header;
    const auto card = [&](const QString& text) {
        QByteArray c = text.toLatin1().left(80);
        c.append(QByteArray(80 - c.size(), ' '));
        header.append(c);
    };
    const auto number = [&](const char* key, long long v) {
        card(QStringLiteral("%1= %2").arg(QString::fromLatin1(key), -8).arg(v, 20));
    };
    const auto real = [&](const char* key, double v) {
        card(QStringLiteral("%1= %2").arg(QString::fromLatin1(key), -8).arg(v, 20, 'f', 2));
    };
    card(QStringLiteral("SIMPLE  = %1").arg(QStringLiteral("T"), 20));
    number("BITPIX", 16);
    number("NAXIS", 2);
    number("NAXIS1", image16.cols);
    number("NAXIS2", image16.rows);
    number("BZERO", 32768);
    number("BSCALE", 1);
    real("PIXSIZE1", 5.2);
    real("PIXSIZE2", 5.2);
    if (!bayer.isEmpty()) {
        card(QStringLiteral("BAYERPAT= '%1'").arg(bayer));
        number("XBAYROFF", 0);
        number("YBAYROFF", 0);
    }
    card(QStringLiteral("END"));
    header.append(QByteArray((2880 - header.size() % 2880) % 2880, ' '));
    QByteArray data;
    data.reserve(static_cast<int>(image16.total() * 2));
    for (int y = 0; y < image16.rows; ++y) {
        for (int x = 0; x < image16.cols; ++x) {
            const std::uint16_t v = image16.at<std::uint16_t>(y, x) ^ 0x8000;
            data.append(static_cast<char>(v >> 8));
            data.append(static_cast<char>(v & 0xff));
        }
    }
    data.append(QByteArray((2880 - data.size() % 2880) % 2880, '\0'));
    return header + data;
}

}  // namespace nightcomb::test
