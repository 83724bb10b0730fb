#pragma once
// Where an INDI server is reached, from a config.json `indi_servers` entry: "host", "host:port"
// (TCP; the default port 7624) or "localhost:/path/to/socket" (the server's local socket, about
// three times faster than TCP for full frames). A local server on the default port is tried on
// its default local socket first.

#include <QString>
#include <QStringList>

namespace nightcomb {

constexpr int INDI_DEFAULT_PORT = 7624;

struct IndiServerAddress {
    QString text;  // as configured, shown in lists and messages
    QString host;  // for TCP
    int port = INDI_DEFAULT_PORT;
    QString socket_path;  // the local socket to use; empty for TCP only
    bool valid = false;
    // A local server on the default port: its default socket is tried before TCP.
    bool try_default_socket = false;
};

IndiServerAddress parse_indi_server(const QString& text);

// The `indi_servers` of a config.json: a list of "host:port" or "localhost:/socket" texts;
// ["localhost:7624"] when the file or the member is missing. A member of the wrong kind keeps
// the default and says why in *error, or as a console line when error is null.
QStringList indi_servers_from_config(const QString& path, QString* error = nullptr);

// The local socket indiserver listens on unless started with -u.
inline QString indi_default_socket() {
    return QStringLiteral("/tmp/indiserver");
}

}  // namespace nightcomb
