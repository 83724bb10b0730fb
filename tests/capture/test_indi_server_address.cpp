// Reading config.json's `indi_servers` entries.

#include "capture/IndiServerAddress.h"

#include <gtest/gtest.h>

namespace nightcomb {
namespace {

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
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(a.text, QString::fromLatin1(c.text).trimmed());
        EXPECT_EQ(a.host, QLatin1String(c.host));
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.socket_path, QLatin1String(c.socket));
        EXPECT_EQ(a.try_default_socket, c.default_socket);
    }
}

}  // namespace
}  // namespace nightcomb
