// Reading config.json's `indi_servers` entries.

#include "capture/IndiServerAddress.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

namespace nightcomb {
namespace {

// Table-driven checks of how one server entry is split and how the whole list is read from a JSON
// file. The first test feeds each text to parse_indi_server and compares the resulting fields. The
// second writes each row's JSON to a temporary directory and compares the list and error that
// indi_servers_from_config gives back.
TEST(IndiServerAddress, EntriesNameTcpOrALocalSocket) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
        const char* socket;
        bool default_socket;
    };
    const Case cases[] = {
        {"localhost:7624", true, "localhost", 7624, "", true},
        {"localhost", true, "localhost", 7624, "", true},
        {"127.0.0.1:7624", true, "127.0.0.1", 7624, "", true},
        {"localhost:7625", true, "localhost", 7625, "", false},
        {"observatory.lan:7624", true, "observatory.lan", 7624, "", false},
        {" 192.168.1.20:8000 ", true, "192.168.1.20", 8000, "", false},
        {"localhost:/run/indi.sock", true, "localhost", 7624, "/run/indi.sock", false},
        {"pi:/run/indi.sock", false, "pi", 7624, "", false},
        {"localhost:port", false, "localhost", 7624, "", false},
        {"localhost:0", false, "localhost", 0, "", false},
        {"localhost:70000", false, "localhost", 70000, "", false},
        {":7624", false, "", 7624, "", false},
        {"", false, "", 7624, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const IndiServerAddress a = parse_indi_server(QLatin1String(c.text));
        EXPECT_EQ(a.valid, c.valid);
        // Rejected rows stop here, so their host and port columns, such as 70000, are never
        // compared.
        if (!c.valid) {
            continue;
        }
        // The text keeps what was written apart from outer spaces: "localhost" stays without a
        // port although port reads 7624.
        EXPECT_EQ(a.text, QString::fromLatin1(c.text).trimmed());
        EXPECT_EQ(a.host, QLatin1String(c.host));
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.socket_path, QLatin1String(c.socket));
        EXPECT_EQ(a.try_default_socket, c.default_socket);
    }
}

}  // namespace
}  // namespace nightcomb

namespace nightcomb {
namespace {

// config.json's `indi_servers`: the default when absent, the list as written, and the default
// again (with why) for a member of the wrong kind.
TEST(IndiServerAddress, ServersComeFromConfigJson) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        QStringList servers;
        bool error;
    };
    const QStringList fallback{QStringLiteral("localhost:7624")};
    const Case cases[] = {
        {"no file", nullptr, fallback, false},
        {"no member", R"({"gain": 3})", fallback, false},
        {"a list",
         R"({"indi_servers": ["pi.lan:7624", "localhost:/run/indi"]})",
         {QStringLiteral("pi.lan:7624"), QStringLiteral("localhost:/run/indi")},
         false},
        {"empty list", R"({"indi_servers": []})", {}, false},
        {"a text", R"({"indi_servers": "localhost:7624"})", fallback, true},
        {"a number in it", R"({"indi_servers": ["localhost", 7624]})", fallback, true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name becomes the file name, so names must stay unique or "no file" could find
        // another row's file.
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        if (c.file) {
            // The file object ends with this block, which closes and flushes it before the path is
            // read below.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        }
        // Declared afresh for each row, so an earlier row's message cannot count as this one's.
        QString error;
        EXPECT_EQ(indi_servers_from_config(path, &error), c.servers);
        EXPECT_EQ(!error.isEmpty(), c.error) << error.toStdString();
    }
}

}  // namespace
}  // namespace nightcomb
