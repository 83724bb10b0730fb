#pragma once
// How a whole stacking job scales with the cores it gets: the job is run in a child process
// pinned by taskset to the first 1, 2, 4, ... CPUs this benchmark may use (its own affinity, so
// `taskset -c 4-11 bench_stacking` measures on CPUs 4 to 11), each count a few times, the fastest
// run kept (a shared machine only ever slows a run down). The child runs the job with the lanes
// the job chooses itself and reports its wall time, CPU time, lanes and per-stage wall times
// (from the job's progress texts) as "key value" lines.

#include "stacking/job/StackingWorker.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace nightcomb::bench {

// The CPUs this process may run on, in order.
inline std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) {
                cpus.push_back(c);
            }
        }
    }
    return cpus;
}

// The core counts measured: 1, 2, 4, 8, ... below all, then all.
inline std::vector<int> core_counts() {
    const int all = static_cast<int>(usable_cpus().size());
    std::vector<int> counts;
    for (int k = 1; k < all; k *= 2) {
        counts.push_back(k);
    }
    counts.push_back(all);
    return counts;
}

inline QString first_cpus(int k) {
    const std::vector<int> cpus = usable_cpus();
    QStringList list;
    for (int i = 0; i < k && i < static_cast<int>(cpus.size()); ++i) {
        list.append(QString::number(cpus[static_cast<size_t>(i)]));
    }
    return list.join(QLatin1Char(','));
}

// CPU time of the calling thread: in the child, the job's own thread, whose share of the job's
// CPU is what the lanes cannot take over (the serial part).
inline double thread_cpu_seconds_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

inline double cpu_seconds_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A short name for the stage a progress text begins (ProgressTexts' English defaults).
inline std::string stage_of(const QString& message) {
    static const std::vector<std::pair<QString, std::string>> names = {
        {QStringLiteral("Reading the reference"), "reference"},
        {QStringLiteral("Ranking"), "ranking"},
        {QStringLiteral("Processing"), "frames"},
        {QStringLiteral("Building the reference"), "local_reference"},
        {QStringLiteral("Measuring"), "local_analysis"},
        {QStringLiteral("Stacking alignment"), "local_stack"},
        {QStringLiteral("Generating"), "result_and_write"},
        {QStringLiteral("Sharpening"), "sharpen"},
        {QStringLiteral("Done"), "done"},
    };
    for (const auto& [text, name] : names) {
        if (message.startsWith(text)) {
            return name;
        }
    }
    return "other";
}

// In the child: runs the job here, with the lanes it chooses, and prints what the parent reads.
inline int run_scaling_child(StackingWorker& worker) {
    std::map<std::string, double> stage_seconds;
    std::vector<std::string> order;
    std::string stage = "open";
    QElapsedTimer timer;
    double stage_start = 0;
    QObject::connect(&worker, &StackingWorker::progress_signal, [&](int, const QString& text) {
        const std::string now = stage_of(text);
        if (now == stage) {
            return;
        }
        const double t = timer.nsecsElapsed() / 1e9;
        if (stage_seconds.count(stage) == 0) {
            order.push_back(stage);
        }
        stage_seconds[stage] += t - stage_start;
        stage = now;
        stage_start = t;
    });
    const double cpu = cpu_seconds_now();
    const double job_cpu = thread_cpu_seconds_now();
    timer.start();
    worker.run();  // on this thread; the lanes are the job's own helper threads
    const double seconds = timer.nsecsElapsed() / 1e9;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("seconds %.4f\ncpu %.4f\njob_cpu %.4f\nlanes %d\npeak_kb %ld\nok %d\n", seconds,
                cpu_seconds_now() - cpu, thread_cpu_seconds_now() - job_cpu, worker.lanes_used(),
                u.ru_maxrss, worker.outcome() == JobOutcome::Ok ? 1 : 0);
    for (const std::string& s : order) {
        std::printf("stage_%s %.4f\n", s.c_str(), stage_seconds[s]);
    }
    return 0;
}

struct PinnedRun {
    std::map<std::string, double> values;  // seconds, cpu, lanes, peak_kb, ok, stage_*
    double get(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? 0.0 : it->second;
    }
};

// Runs this program with args pinned by taskset to cpus; empty values when it failed.
inline PinnedRun run_pinned(const QString& cpus, const QStringList& args) {
    QProcess child;
    QStringList all{QStringLiteral("-c"), cpus,
                    QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()};
    all.append(args);
    child.start(QStringLiteral("taskset"), all);
    PinnedRun run;
    if (!child.waitForFinished(1800000) || child.exitCode() != 0) {
        return run;
    }
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() == 2) {
            run.values[words[0].toStdString()] = words[1].toDouble();
        }
    }
    return run;
}

// The fastest of `repeats` pinned runs on the first `cores` CPUs.
inline PinnedRun fastest_pinned(int cores, const QStringList& args, int repeats) {
    PinnedRun best;
    for (int r = 0; r < repeats; ++r) {
        const PinnedRun run = run_pinned(first_cpus(cores), args);
        if (run.get("seconds") > 0 &&
            (best.get("seconds") == 0 || run.get("seconds") < best.get("seconds"))) {
            best = run;
        }
    }
    return best;
}

// The machine's load (1-minute average) and its CPUs, for the report.
inline std::string machine_load() {
    double load[3] = {0, 0, 0};
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (f) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) {
            load[0] = -1;
        }
        std::fclose(f);
    }
    char text[128];
    std::snprintf(text, sizeof text, "load %.1f/%.1f/%.1f on %d CPUs", load[0], load[1], load[2],
                  static_cast<int>(std::thread::hardware_concurrency()));
    return text;
}

// Prints the scaling table of one job: frames/s, CPU per frame, lanes, speed-up over one core
// and scaling efficiency (speed-up / cores), then the stages' wall times per core count.
inline void report_scaling(const char* name, int frames, const QStringList& child_args,
                           int repeats = 3) {
    std::printf("\n== %s: %d frames, pinned with taskset, fastest of %d (%s) ==\n", name, frames,
                repeats, machine_load().c_str());
    std::printf("  %5s %5s %10s %14s %9s %10s %8s %11s\n", "cores", "lanes", "frames/s",
                "CPU ms/frame", "speed-up", "efficiency", "peak MB", "job thread");
    double one_core = 0;
    std::vector<std::pair<int, PinnedRun>> runs;
    for (const int cores : core_counts()) {
        const PinnedRun run = fastest_pinned(cores, child_args, repeats);
        const double s = run.get("seconds");
        if (s <= 0) {
            std::printf("  %5d  (the job failed)\n", cores);
            continue;
        }
        if (cores == 1) {
            one_core = s;
        }
        const double speedup = one_core > 0 ? one_core / s : 0;
        const double cpu = run.get("cpu");
        std::printf("  %5d %5.0f %10.1f %14.2f %8.2fx %9.0f %% %8.0f %9.1f %%%s\n", cores,
                    run.get("lanes"), frames / s, 1000.0 * cpu / frames, speedup,
                    100.0 * speedup / cores, run.get("peak_kb") / 1024.0,
                    cpu > 0 ? 100.0 * run.get("job_cpu") / cpu : 0.0,
                    run.get("ok") == 1 ? "" : "  (not Ok)");
        runs.emplace_back(cores, run);
    }
    std::printf("  stages, wall ms:\n");
    for (const auto& [cores, run] : runs) {
        std::printf("    %2d cores:", cores);
        for (const auto& [key, value] : run.values) {
            if (key.rfind("stage_", 0) == 0) {
                std::printf(" %s %.0f", key.c_str() + 6, 1000.0 * value);
            }
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace nightcomb::bench
