#pragma once
// The command line of nightcomb-capture, kept apart from its main() so it can be tested: what
// is asked (list the cameras, list one camera's controls, or record), the camera settings and
// the recording's length, format and folder. Only parsing and checks of the paths; the
// recording itself is CaptureRun's.

#include "capture/RecordFormat.h"

#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <optional>

namespace nightcomb {

enum class CaptureAction { List, Controls, Record };

struct CaptureCommand {
    CaptureAction action = CaptureAction::Record;
    QString camera;  // as --list prints it
    // Camera settings, each sent only when given.
    std::optional<double> exposure_ms;
    std::optional<double> gain;
    std::optional<double> offset;
    std::optional<int> binning;
    std::optional<cv::Rect> roi;
    std::optional<int> depth;  // 8 or 16
    // Exactly one of the two is set for a recording.
    int frames = 0;
    double seconds = 0.0;
    RecordFormat format = RecordFormat::Ser;
    // The recording folder: created, holding recording.ser (or the f_*.tiff frames) and the
    // recording's side files; it must not exist yet, or be an empty folder.
    QString output;
};

struct CaptureCommandParse {
    bool ok = false;
    bool help = false;     // --help: print capture_usage_text() and succeed
    bool version = false;  // --version
    QString error;         // what was wrong, for the user, when !ok
    CaptureCommand command;
};

// Parses the arguments after the program name. A recording needs --camera, one of --frames N
// (N >= 1) and --seconds S (S > 0), and -o PATH whose parent folder exists and which is not
// there yet or an empty folder; numbers must be whole numbers where they count something.
CaptureCommandParse parse_capture_command(const QStringList& args);

QString capture_usage_text();

}  // namespace nightcomb
