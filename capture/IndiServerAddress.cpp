/*
 * Turns a configured server text into an address, and reads the list of such texts from a JSON
 * file. The two steps are separate: the list reader checks only that the entries are strings, so a
 * malformed address shows up only when it is parsed. The parser sets valid last, so a rejected
 * text comes back with valid false but its text kept for messages.
 */
#include "capture/IndiServerAddress.h"

#include "app/Console.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace nightcomb {

IndiServerAddress parse_indi_server(const QString& text) {
    IndiServerAddress address;
    address.text = text.trimmed();
    const QString trimmed = address.text;
    if (trimmed.isEmpty()) {
        return address;
    }
    // Split at the first colon only: "localhost:/tmp/a:b" gives the path "/tmp/a:b".
    const int colon = trimmed.indexOf(QLatin1Char(':'));
    address.host = colon < 0 ? trimmed : trimmed.left(colon);
    const QString rest = colon < 0 ? QString() : trimmed.mid(colon + 1);
    if (address.host.isEmpty()) {
        return address;
    }
    if (rest.startsWith(QLatin1Char('/'))) {
        if (address.host != QLatin1String("localhost")) {
            return address;  // a socket is only reached on this machine
        }
        address.socket_path = rest;
        address.valid = true;
        return address;
    }
    // "host:" has nothing after the colon and keeps the default port.
    if (!rest.isEmpty()) {
        bool ok = false;
        // This overwrites the default even on failure: "host:abc" leaves port 0, so check valid
        // before using it.
        address.port = rest.toInt(&ok);
        if (!ok || address.port <= 0 || address.port > 65535) {
            return address;
        }
    }
    address.valid = true;
    address.try_default_socket =
        address.port == INDI_DEFAULT_PORT &&
        (address.host == QLatin1String("localhost") || address.host == QLatin1String("127.0.0.1"));
    return address;
}

QStringList indi_servers_from_config(const QString& path, QString* error) {
    const QStringList fallback{QStringLiteral("localhost:7624")};
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return fallback;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Text that is not JSON gives an empty object, so it ends in the fallback like a missing
    // member.
    const QJsonValue member = document.object().value(QStringLiteral("indi_servers"));
    if (member.isUndefined()) {
        return fallback;
    }
    QStringList servers;
    // A non-array converts to an empty array below, so only this start value rejects it. An empty
    // list passes and means no servers.
    bool ok = member.isArray();
    for (const QJsonValue& entry : member.toArray()) {
        ok = ok && entry.isString();
        servers.append(entry.toString());
    }
    if (!ok) {
        const QString why =
            QStringLiteral(
                "Hiba a konfiguráció betöltésekor: indi_servers = %1: not a list of texts")
                .arg(QString::fromUtf8(
                    QJsonDocument(QJsonObject{{QStringLiteral("indi_servers"), member}})
                        .toJson(QJsonDocument::Compact)));
        if (error) {
            *error = why;
        } else {
            console_line(why);
        }
        return fallback;
    }
    return servers;
}

}  // namespace nightcomb
