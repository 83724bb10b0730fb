// nightcomb-stack: stacks existing frame files from the command line with the same StackingWorker
// the window uses. Progress and the job's console lines go to standard error, the saved paths to
// standard output (to standard error when --scores or --ap-map writes there).

#include "app/OpenCvSetup.h"
#include "app/Version.h"
#include "capture/RecordingRates.h"
#include "cli/StackCommand.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/job/AlignmentCounts.h"
#include "stacking/job/ResultLog.h"
#include "stacking/job/SharpenedResults.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/quality/FrameScores.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/results/ResultNames.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

using nightcomb::JobOutcome;
using nightcomb::StackCommand;
using nightcomb::StackingWorker;

void print_err(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Standard output carries only the saved paths, so scripts can read them. The job's lines go to
// standard error by its console sink, but a library may still write to standard output (OpenCV
// prints its informational log messages there when OPENCV_LOG_LEVEL asks for them), so the
// process's standard output is standard error from here on and the paths get a stream of their
// own.
FILE* reserve_stdout_for_paths() {
    std::fflush(stdout);
    FILE* paths_out = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return paths_out != nullptr ? paths_out : stderr;
}

// Not app.arguments(): it turns bytes that are not valid UTF-8 into U+FFFD, after which such a
// frame cannot be found (and the first of them would lose its place as the base frame).
QStringList arguments_as_bytes(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << nightcomb::path_from_bytes(QByteArray(argv[i]));
    }
    return args;
}

bool frames_were_stacked(JobOutcome outcome) {
    return outcome == JobOutcome::Ok || outcome == JobOutcome::SomeNotWritten ||
           outcome == JobOutcome::NothingWritten;
}

// How a --scores or --ap-map file is named in a message.
QString shown_name(const QString& path) {
    return path == QLatin1String("-") ? QStringLiteral("standard output") : path;
}

// Writes the map of the alignment points when asked; false when it could not be written. A job
// that aligned its frames whole has no points to show: said, and not a failure.
bool write_ap_map(const StackingWorker& worker, const StackCommand& cmd, FILE* standard_output) {
    if (cmd.ap_map_path.isEmpty()) {
        return true;
    }
    const cv::Mat map = worker.ap_map();
    if (map.empty()) {
        print_err(QStringLiteral("nightcomb-stack: local alignment was not used: no alignment "
                                 "point map written to %1\n")
                      .arg(shown_name(cmd.ap_map_path)));
        return true;
    }
    QString error;
    std::fflush(standard_output);
    if (!nightcomb::write_png_file(cmd.ap_map_path, map, &error, fileno(standard_output))) {
        print_err(QStringLiteral("nightcomb-stack: cannot write the alignment point map to %1: "
                                 "%2\n")
                      .arg(shown_name(cmd.ap_map_path), error));
        return false;
    }
    return true;
}

// Says how many frames the stack really aligned, and kept, and with how many alignment points,
// and writes the scores and the point map when asked ("-": to standard_output, the real
// standard output); false when either could not be written.
bool report_frames(const StackingWorker& worker, const StackCommand& cmd, FILE* standard_output) {
    const std::string summary = nightcomb::stack_summary(
        cmd.settings.keep_best, worker.selection(), worker.alignment_counts(),
        worker.local_counts(), worker.recording_rates());
    print_err(QString::fromStdString(summary) + QLatin1Char('\n'));
    QString error;
    bool written = true;
    std::fflush(standard_output);
    if (!cmd.scores_path.isEmpty() &&
        !nightcomb::write_command_file(cmd.scores_path, nightcomb::score_csv(worker.selection()),
                                       fileno(standard_output), &error)) {
        print_err(QStringLiteral("nightcomb-stack: cannot write the scores to %1: %2\n")
                      .arg(shown_name(cmd.scores_path), error));
        written = false;
    }
    return write_ap_map(worker, cmd, standard_output) && written;
}

// Why no result was made, as the user reads it.
QString failure_text(JobOutcome outcome, const StackCommand& cmd) {
    switch (outcome) {
        case JobOutcome::NothingWritten:
            return QStringLiteral(
                       "nightcomb-stack: no result file was written (is %1 in a writable "
                       "folder?)\n")
                .arg(cmd.output_base);
        case JobOutcome::ReferenceUnreadable:
        case JobOutcome::ReferenceTooLarge:
            // Each unreadable frame handed the reference on to the next: none was left.
            return QStringLiteral(
                       "nightcomb-stack: cannot read a reference frame: not one frame "
                       "from %1 on could be read\n")
                .arg(cmd.frames.first());
        case JobOutcome::CalibrationFailed:
        case JobOutcome::CalibrationSizeMismatch:
            // Checked before the job too; a master changed or a first frame unreadable then.
            return QStringLiteral(
                "nightcomb-stack: the master dark or flat could not calibrate the frames\n");
        default:
            return QStringLiteral("nightcomb-stack: stacking failed\n");
    }
}

// The exit status of a finished job, after telling what is missing or why nothing was made.
int exit_status(const StackingWorker& worker, const StackCommand& cmd, const QStringList& saved,
                FILE* standard_output) {
    const JobOutcome outcome = worker.outcome();
    const bool stacked = frames_were_stacked(outcome);
    const bool asked_files_written = !stacked || report_frames(worker, cmd, standard_output);
    const bool success = outcome == JobOutcome::Ok || outcome == JobOutcome::SomeNotWritten;
    if (!success) {
        print_err(failure_text(outcome, cmd));
        return 1;
    }
    if (!asked_files_written) {
        return 1;
    }
    const nightcomb::StackFault fault = worker.stack_fault();
    if (fault != nightcomb::StackFault::None) {
        // Written for the user to look at, but a script must not take it for a stack.
        print_err(QStringLiteral("nightcomb-stack: stacking failed: %1; the files listed are "
                                 "not a usable stack\n")
                      .arg(fault == nightcomb::StackFault::NoneAligned
                               ? QStringLiteral("not one frame could be aligned to the reference")
                               : QStringLiteral("the frames are all %1 as read")
                                     .arg(fault == nightcomb::StackFault::AllBlack
                                              ? QStringLiteral("black")
                                              : QStringLiteral("saturated"))));
        return 1;
    }
    QStringList requested = worker.output_paths;
    if (cmd.settings.fits) {
        requested << nightcomb::result_names::fits_path(cmd.output_base);
    }
    if (cmd.sharpen) {
        // Each result has its sharpened copy, and a script may rely on it as on the result.
        const QStringList results = requested;
        for (const QString& path : results) {
            requested << nightcomb::sharpened_base(cmd.output_base) +
                             path.mid(cmd.output_base.size());
        }
    }
    QStringList missing;
    for (const QString& path : requested) {
        if (!saved.contains(path)) {
            missing << path;
        }
    }
    if (missing.isEmpty()) {
        return 0;
    }
    // A script must not take a partial result for a whole one.
    print_err(QStringLiteral("nightcomb-stack: not written: %1\n")
                  .arg(missing.join(QStringLiteral(", "))));
    return 1;
}

// The parsed command, or the exit status when the run ends with the command line: --help
// (the usage on the real standard output) or a command line that cannot be used.
std::optional<int> read_command(int argc, char* argv[], FILE* paths_out, StackCommand* cmd) {
    const nightcomb::StackCommandParse parse = nightcomb::parse_stack_command(
        arguments_as_bytes(argc, argv), nightcomb::fits_writer_in_build());
    if (parse.help) {
        std::fputs(nightcomb::usage_text().toUtf8().constData(), paths_out);
        return 0;
    }
    if (!parse.ok) {
        print_err(
            QStringLiteral("nightcomb-stack: %1\n%2").arg(parse.error, nightcomb::usage_text()));
        return 2;
    }
    *cmd = parse.command;
    return std::nullopt;
}

// Why the frames or masters cannot be stacked, as the exit status, after saying so; otherwise
// the masters as the check decoded them go to *calibration.
std::optional<int> refuse_inputs(const StackCommand& cmd, nightcomb::MasterVerdict* calibration) {
    const QString frame_problem = nightcomb::frame_file_problem(cmd.frames);
    if (!frame_problem.isEmpty()) {
        print_err(QStringLiteral("nightcomb-stack: %1\n").arg(frame_problem));
        return 1;
    }
    // Before the job: a master that cannot be used is a wrong command line, not a failed stack.
    *calibration = nightcomb::check_calibration(cmd);
    if (!calibration->problem.isEmpty()) {
        print_err(QStringLiteral("nightcomb-stack: %1\n").arg(calibration->problem));
        return 2;
    }
    return std::nullopt;
}

// An earlier run's results are never replaced unasked: the next free base, as the window
// numbers its results, held by placeholders (their lock in *lock) until the job has written
// over them. Returns the paths reserved.
QStringList reserve_results(StackCommand* cmd, std::unique_ptr<QLockFile>* lock) {
    const QString given_base = cmd->output_base;
    cmd->output_base = nightcomb::reserve_output_base(*cmd, lock);
    if (cmd->output_base != given_base) {
        print_err(QStringLiteral("nightcomb-stack: results of an earlier run are at %1; writing "
                                 "to %2 (--overwrite replaces them)\n")
                      .arg(given_base, cmd->output_base));
    }
    return nightcomb::requested_result_paths(*cmd, cmd->output_base);
}

// The job's progress on standard error: one line rewritten in place on a terminal, a line each
// otherwise (a log file).
class ProgressLines {
  public:
    void show(int percent, const QString& message) {
        _shown = true;
        if (_terminal) {
            print_err(QStringLiteral("\r%1% %2\x1b[K").arg(percent, 3).arg(message));
        } else {
            print_err(QStringLiteral("%1% %2\n").arg(percent).arg(message));
        }
    }
    // Ends the line rewritten in place, so what follows starts on a line of its own.
    void end() const {
        if (_terminal && _shown) {
            print_err(QStringLiteral("\n"));
        }
    }

  private:
    const bool _terminal = isatty(STDERR_FILENO) != 0;
    bool _shown = false;
};

void list_saved(const QStringList& saved, FILE* paths_list) {
    for (const QString& path : saved) {
        const QByteArray bytes = nightcomb::path_to_bytes(path) + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), paths_list);
    }
    std::fflush(paths_list);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("nightcomb-stack %s\n", nightcomb::program_version().toUtf8().constData());
        return 0;
    }
    FILE* paths_out = reserve_stdout_for_paths();
    QCoreApplication app(argc, argv);
    nightcomb::prepare_opencv();

    StackCommand cmd;
    if (const std::optional<int> status = read_command(argc, argv, paths_out, &cmd)) {
        return *status;
    }
    // Standard output is the CSV's or the PNG's alone when one of them goes there.
    FILE* paths_list = nightcomb::writes_standard_output(cmd) ? stderr : paths_out;
    nightcomb::MasterVerdict calibration;
    if (const std::optional<int> status = refuse_inputs(cmd, &calibration)) {
        return *status;
    }
    std::unique_ptr<QLockFile> result_lock;
    const QStringList reserved = reserve_results(&cmd, &result_lock);

    // The job speaks English here: ProgressTexts' defaults.
    StackingWorker worker(cmd.frames, cmd.settings, cmd.output_base);
    // The masters the check decoded, so they are decoded once.
    worker.set_masters(std::move(calibration.files));
    worker.set_console([](const QString& line) { print_err(line + QLatin1Char('\n')); });
    worker.set_lane_count(cmd.threads > 0 ? cmd.threads : StackingWorker::AUTOMATIC_LANES);
    if (cmd.sharpen) {
        worker.set_sharpen(*cmd.sharpen);
    }
    ProgressLines progress;
    QObject::connect(
        &worker, &StackingWorker::progress_signal, &app,
        [&progress](int percent, const QString& message) { progress.show(percent, message); });
    QObject::connect(&worker, &StackingWorker::finished_signal, &app,
                     [&](bool, const QStringList& saved) {
                         progress.end();
                         list_saved(saved, paths_list);
                         if (result_lock) {
                             nightcomb::release_result_names(reserved, saved);
                             result_lock.reset();
                         }
                         app.exit(exit_status(worker, cmd, saved, paths_out));
                     });
    worker.start();
    return app.exec();
}
