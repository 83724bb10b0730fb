// nightcomb-stack: stacks existing frame files from the command line with the same StackingWorker
// the window uses. Progress goes to standard error, the saved paths to standard output.

#include "app/Globals.h"
#include "app/Language.h"
#include "app/OpenCvSetup.h"
#include "app/Version.h"
#include "cli/StackCommand.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/job/AlignmentCounts.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/quality/FrameScores.h"
#include "stacking/settings/JobTexts.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstring>

namespace {

void print_err(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// The progress texts come from the window's language tables; without them the command speaks
// English rather than showing bracketed keys.
void default_progress_texts() {
    const std::pair<const char*, const char*> texts[] = {
        {"progress_align_base", "Reading the reference frame"},
        {"progress_frame_proc", "Processing frame"},
        {"progress_rank", "Ranking frames"},
        {"progress_final_gen", "Generating the result"},
        {"progress_done", "Done"},
    };
    for (const auto& t : texts) {
        const QString key = QString::fromLatin1(t.first);
        if (!nightcomb::translations.contains(key)) {
            nightcomb::translations.insert(key, QString::fromLatin1(t.second));
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("nightcomb-stack %s\n", nightcomb::program_version().toUtf8().constData());
        return 0;
    }
    // Standard output carries only the saved paths, so scripts can read them; the job's console
    // lines (save and FITS errors) join the progress on standard error.
    std::fflush(stdout);
    FILE* paths_out = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (paths_out == nullptr) {
        paths_out = stderr;
    }

    QCoreApplication app(argc, argv);
    nightcomb::prepare_opencv();
    nightcomb::FITS_AVAILABLE = nightcomb::fits_writer_built();
    default_progress_texts();

    // Not app.arguments(): it turns bytes that are not valid UTF-8 into U+FFFD, after which such
    // a frame cannot be found (and the first of them would lose its place as the base frame).
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << nightcomb::path_from_bytes(QByteArray(argv[i]));
    }
    const nightcomb::StackCommandParse parse =
        nightcomb::parse_stack_command(args, nightcomb::FITS_AVAILABLE);
    if (parse.help) {
        std::fputs(nightcomb::usage_text().toUtf8().constData(), paths_out);
        return 0;
    }
    if (!parse.ok) {
        print_err(
            QStringLiteral("nightcomb-stack: %1\n%2").arg(parse.error, nightcomb::usage_text()));
        return 2;
    }
    const nightcomb::StackCommand& cmd = parse.command;
    const QString frame_problem = nightcomb::frame_file_problem(cmd.frames);
    if (!frame_problem.isEmpty()) {
        print_err(QStringLiteral("nightcomb-stack: %1\n").arg(frame_problem));
        return 1;
    }

    QStringList outputs;
    if (cmd.png) {
        outputs.append(nightcomb::job_texts::png_path(cmd.output_base));
    }
    if (cmd.tiff) {
        outputs.append(nightcomb::job_texts::tiff_path(cmd.output_base));
    }
    nightcomb::StackingWorker worker(cmd.frames, outputs, cmd.output_base, cmd.method, cmd.fits,
                                     cmd.field_rotation, cmd.target_type, cmd.hemisphere);
    worker.set_align_mode(cmd.align);
    worker.set_keep_best(cmd.keep_best);

    const bool terminal = isatty(STDERR_FILENO) != 0;
    int last_percent = -1;
    QObject::connect(
        &worker, &nightcomb::StackingWorker::progress_signal, &app,
        [&](int percent, const QString& message) {
            last_percent = percent;
            if (terminal) {
                print_err(QStringLiteral("\r%1% %2\x1b[K").arg(percent, 3).arg(message));
            } else {
                print_err(QStringLiteral("%1% %2\n").arg(percent).arg(message));
            }
        });
    QObject::connect(
        &worker, &nightcomb::StackingWorker::finished_signal, &app,
        [&](bool success, const QStringList& saved) {
            if (terminal && last_percent >= 0) {
                print_err(QStringLiteral("\n"));
            }
            for (const QString& path : saved) {
                const QByteArray bytes = nightcomb::path_to_bytes(path) + '\n';
                std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), paths_out);
            }
            std::fflush(paths_out);
            bool scores_written = true;
            if (last_percent == 100) {
                // The frames were all seen: say how many the stack really aligned, and kept.
                const nightcomb::FrameSelection selection = worker.selection();
                std::string summary = nightcomb::alignment_summary(worker.alignment_counts());
                if (cmd.keep_best < 100) {
                    summary += ", " + nightcomb::selection_summary(selection);
                }
                print_err(QString::fromStdString(summary) + QLatin1Char('\n'));
                QString error;
                if (!cmd.scores_path.isEmpty() &&
                    !nightcomb::write_score_csv(cmd.scores_path, selection, &error)) {
                    print_err(QStringLiteral("nightcomb-stack: cannot write the scores to %1: %2\n")
                                  .arg(cmd.scores_path, error));
                    scores_written = false;
                }
            }
            if (success && !scores_written) {
                app.exit(1);
                return;
            }
            QStringList missing;
            if (success) {
                QStringList requested = outputs;
                if (cmd.fits) {
                    requested << nightcomb::job_texts::fits_path(cmd.output_base);
                }
                for (const QString& path : requested) {
                    if (!saved.contains(path)) {
                        missing << path;
                    }
                }
                if (missing.isEmpty()) {
                    app.exit(0);
                    return;
                }
                // A script must not take a partial result for a whole one.
                print_err(QStringLiteral("nightcomb-stack: not written: %1\n")
                              .arg(missing.join(QStringLiteral(", "))));
                app.exit(1);
                return;
            }
            if (last_percent == 100) {
                print_err(QStringLiteral(
                              "nightcomb-stack: no result file was written (is %1 in a writable "
                              "folder?)\n")
                              .arg(cmd.output_base));
            } else if (last_percent == 1) {
                // Each unreadable frame handed the reference on to the next: none was left.
                print_err(QStringLiteral("nightcomb-stack: cannot read a reference frame: not "
                                         "one frame from %1 on could be read\n")
                              .arg(cmd.frames.first()));
            } else {
                print_err(QStringLiteral("nightcomb-stack: stacking failed\n"));
            }
            app.exit(1);
        });
    worker.start();
    return app.exec();
}
