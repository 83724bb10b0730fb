#pragma once
// Runs a StackingWorker on its own thread and records what it sends, as the window would: the
// signals arrive queued on the test's thread, in order, and the console lines as the job hands
// them to its sink.

#include "stacking/job/StackingWorker.h"

#include <QObject>
#include <QTest>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

namespace nightcomb::test {

struct JobRecord {
    std::vector<std::pair<int, QString>> progress;
    int finished_count = 0;
    bool success = false;
    QStringList saved;
    bool timed_out = false;
    QStringList console;  // the job's console lines, in order

    // The console lines as a log would hold them, each ended by a line feed.
    QString console_text() const {
        QString text;
        for (const QString& line : console) {
            text += line + QLatin1Char('\n');
        }
        return text;
    }

    std::vector<int> percents() const {
        std::vector<int> p;
        for (const auto& e : progress) {
            p.push_back(e.first);
        }
        return p;
    }
};

// Records what the worker sends into record, through probe (which lives on the test's thread).
inline void record_job(StackingWorker& worker, JobRecord& record, QObject& probe) {
    // Called on the job's thread; read here only after the thread has been joined.
    worker.set_console([&record](const QString& line) { record.console << line; });
    QObject::connect(&worker, &StackingWorker::progress_signal, &probe,
                     [&record](int p, const QString& m) { record.progress.emplace_back(p, m); });
    QObject::connect(&worker, &StackingWorker::finished_signal, &probe,
                     [&record](bool ok, const QStringList& saved) {
                         ++record.finished_count;
                         record.success = ok;
                         record.saved = saved;
                     });
}

inline JobRecord run_job(StackingWorker& worker) {
    JobRecord record;
    QObject probe;
    record_job(worker, record, probe);
    worker.start();
    record.timed_out = !QTest::qWaitFor([&] { return record.finished_count > 0; }, 120000);
    worker.wait();
    // A second finished_signal would already be queued once the thread has ended.
    QCoreApplication::processEvents();
    return record;
}

// The same job run on the test's own thread, its signals delivered as they are sent: for the
// tests whose threads are the job's helper lanes. A QThread's own start and wait happen inside
// Qt, which ThreadSanitizer does not see, so it would report them as racing.
inline JobRecord run_job_here(StackingWorker& worker) {
    JobRecord record;
    QObject probe;
    record_job(worker, record, probe);
    worker.run();
    QCoreApplication::processEvents();
    return record;
}

}  // namespace nightcomb::test
