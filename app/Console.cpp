/*
 * Writes the program's console lines and gives its file readers two text helpers, a UTF-8 check
 * and a line splitter.
 */
#include "app/Console.h"

#include <QTextCodec>
#include <cstdio>
#include <mutex>

namespace nightcomb {

void console_line(const QString& text) {
    // One lock so lines from the capture, writer and stacking threads never interleave.
    static std::mutex mutex;
    const QByteArray bytes = text.toUtf8() + '\n';
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

bool is_valid_utf8(const QByteArray& bytes) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // A sequence cut off at the end counts as remaining, not as invalid, so both numbers matter.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

QStringList split_lines(QString text) {
    // The pair goes first, otherwise each "\r\n" would become two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

}  // namespace nightcomb
