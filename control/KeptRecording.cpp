#include "control/KeptRecording.h"

#include "control/LeftoverRecording.h"

#include "app/Console.h"
#include "app/Language.h"
#include "capture/RecordingFolder.h"
#include "capture/SerLayout.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/results/CaptureLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace nightcomb {

namespace {

using Bytes = std::string;  // a path as the system stores it

// Big enough that the copy runs at the disk's pace, small enough that a cancel is noticed within
// a fraction of a second on a slow USB disk.
constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

// A keep's own leftovers: the hidden copy in the result folder and the hidden source awaiting
// removal, each guarded by a lock file of the same name plus ".lock".
constexpr const char* PART_SUFFIX = ".part";
constexpr const char* DONE_SUFFIX = ".done";
constexpr const char* LOCK_SUFFIX = ".lock";

bool is_single_ser(const QStringList& paths) {
    return paths.size() == 1 && paths.first().endsWith(QLatin1String(".ser"), Qt::CaseInsensitive);
}

Bytes bytes_of(const QString& path) {
    return path_to_bytes(path).toStdString();
}

QString shown(const Bytes& path) {
    return QDir::toNativeSeparators(path_from_bytes(QByteArray::fromStdString(path)));
}

QString failure(const Bytes& path, int code) {
    // A failing call that left errno at 0 still failed; "Success" would be worse than vague.
    return QStringLiteral("%1: %2").arg(
        shown(path), QString::fromLocal8Bit(std::strerror(code != 0 ? code : EIO)));
}

Bytes parent_of(const Bytes& path) {
    const Bytes::size_type slash = path.rfind('/');
    if (slash == Bytes::npos) {
        return ".";
    }
    return slash == 0 ? Bytes("/") : path.substr(0, slash);
}

Bytes name_of(const Bytes& path) {
    const Bytes::size_type slash = path.rfind('/');
    return slash == Bytes::npos ? path : path.substr(slash + 1);
}

Bytes join(const Bytes& folder, const Bytes& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + '/' + name;
}

bool exists(const Bytes& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes a file's bytes or a folder's entries durable: a rename is only as good as what it names.
int sync_path(const Bytes& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int code = ::fsync(fd) == 0 ? 0 : errno;
    // Some file systems cannot sync a folder; its files are synced, which is what matters most.
    if (code == EINVAL || code == EROFS) {
        code = 0;
    }
    ::close(fd);
    return code;
}

void remove_all(const Bytes& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path), ignored);
}

qint64 on_disk(qint64 size) {
    // Each file takes whole blocks; 4 KiB is the usual block of the disks recordings go to.
    return (size + 4095) / 4096 * 4096;
}

QString size_text(qint64 bytes) {
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mb >= 1024.0) {
        return QStringLiteral("%1 GB").arg(mb / 1024.0, 0, 'f', 2);
    }
    return QStringLiteral("%1 MB").arg(mb, 0, 'f', 1);
}

enum class Shape {
    Ser,          // one SER file (and its time-stamp side file) becomes recording_<ts>.ser
    WholeFolder,  // the folder holds exactly these frames: it becomes recording_<ts>/
    Frames,       // frames picked from a folder holding more: they go into recording_<ts>/
};

struct Item {
    Bytes from;
    Bytes name;  // in the target folder (for SER: beside it)
    qint64 size = 0;
};

struct Plan {
    Shape shape = Shape::Frames;
    Bytes target;
    Bytes source_folder;
    std::vector<Item> items;
    qint64 total = 0;
};

std::unique_ptr<QLockFile> take_lock(const Bytes& guarded) {
    auto lock = std::make_unique<QLockFile>(shown(guarded + LOCK_SUFFIX));
    // Only a dead owner makes it stale, never its age: a copy to a slow disk can take an hour.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        return nullptr;
    }
    return lock;
}

// The regular files directly in a folder, by name; false when it holds a subfolder or cannot be
// read, so that a whole-folder move never carries what it was not asked to.
bool plain_files_in(const Bytes& folder, std::vector<Bytes>* names) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool plain = true;
    while (const dirent* entry = ::readdir(dir)) {
        const Bytes name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::lstat(join(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            plain = false;
            break;
        }
        names->push_back(name);
    }
    ::closedir(dir);
    return plain;
}

bool fill_sizes(Plan* plan, QString* error) {
    plan->total = 0;
    for (Item& item : plan->items) {
        struct stat st {};
        if (::stat(item.from.c_str(), &st) != 0) {
            *error = failure(item.from, errno);
            return false;
        }
        item.size = st.st_size;
        plan->total += st.st_size;
    }
    return true;
}

bool make_plan(const QStringList& recorded_paths, const QString& target, Plan* plan,
               QString* error) {
    plan->target = bytes_of(target);
    if (recorded_paths.isEmpty()) {
        *error = failure(plan->target, ENOENT);
        return false;
    }
    if (is_single_ser(recorded_paths)) {
        plan->shape = Shape::Ser;
        const Bytes ser = bytes_of(QFileInfo(recorded_paths.first()).absoluteFilePath());
        plan->source_folder = parent_of(ser);
        const Bytes name = name_of(plan->target);
        plan->items.push_back({ser, name});
        const Bytes times = ser + SER_TIMES_SUFFIX;
        if (exists(times)) {
            plan->items.push_back({times, name + SER_TIMES_SUFFIX});
        }
        return fill_sizes(plan, error);
    }

    QSet<QString> folders;
    QSet<QString> listed;
    for (const QString& path : recorded_paths) {
        const QFileInfo info(path);
        if (!info.exists()) {
            continue;  // a frame whose write failed was never there
        }
        folders << info.absolutePath();
        listed << info.fileName();
        plan->items.push_back({bytes_of(info.absoluteFilePath()), bytes_of(info.fileName())});
    }
    if (plan->items.empty()) {
        *error = failure(bytes_of(recorded_paths.first()), ENOENT);
        return false;
    }
    plan->shape = Shape::Frames;
    if (folders.size() == 1) {
        const QString folder = *folders.begin();
        plan->source_folder = bytes_of(folder);
        QSet<QString> in_folder;
        for (const QString& frame : recorded_frames_in(folder)) {
            in_folder << QFileInfo(frame).fileName();
        }
        std::vector<Bytes> names;
        const QString target_parent = QFileInfo(target).absolutePath();
        const bool inside =
            (target_parent + QLatin1Char('/')).startsWith(folder + QLatin1Char('/'));
        if (in_folder == listed && !inside && plain_files_in(plan->source_folder, &names)) {
            // The folder is this recording: its other files (a start time, notes) go with it;
            // only the lock and the reason it was left over, which belong to the folder's old
            // place, stay behind.
            plan->shape = Shape::WholeFolder;
            plan->items.clear();
            for (const Bytes& name : names) {
                if (name != RECORDING_LOCK_NAME && name != KEPT_REASON_NAME) {
                    plan->items.push_back({join(plan->source_folder, name), name});
                }
            }
        }
    }
    return fill_sizes(plan, error);
}

bool on_same_file_system(const Plan& plan, const KeepHooks& hooks) {
    const Bytes to = parent_of(plan.target);
    if (hooks.same_file_system) {
        return hooks.same_file_system(shown(plan.source_folder), shown(to));
    }
    struct stat a {};
    struct stat b {};
    return ::stat(plan.source_folder.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev;
}

QString cancelled_text(const Plan& plan) {
    return QStringLiteral("%1 %2").arg(text_of("keep_cancelled"), shown(plan.source_folder));
}

// The recording's source is removed only once its copy is complete and in place. A TIFF folder is
// first renamed to a hidden name, so a kill during the removal never leaves some of its frames
// under a name that the next start offers as a recording a crash cut off.
void remove_source(const Plan& plan) {
    // A source that cannot be removed is a duplicate of a whole, kept recording; the control
    // removes the recording's folder after the keep and reports a failure there.
    switch (plan.shape) {
        case Shape::Ser:
            // The SER goes first: once it is gone the folder holds no recording.
        case Shape::Frames:
            for (const Item& item : plan.items) {
                ::unlink(item.from.c_str());
            }
            return;
        case Shape::WholeFolder: {
            const Bytes doomed =
                join(parent_of(plan.source_folder), "." + name_of(plan.target) + DONE_SUFFIX);
            const auto lock = take_lock(doomed);
            if (lock != nullptr && !exists(doomed) &&
                ::rename(plan.source_folder.c_str(), doomed.c_str()) == 0) {
                remove_all(doomed);
            } else {
                remove_all(plan.source_folder);
            }
            return;
        }
    }
}

class Keeper {
  public:
    Keeper(const Plan& plan, const KeepHooks& hooks) : _plan(plan), _hooks(hooks) {}

    // One rename where the file system allows it; *fallback set when it does not after all.
    KeepResult rename_in_place(bool* fallback);
    KeepResult copy(bool try_link);

  private:
    bool cancelled() const { return _hooks.cancelled && _hooks.cancelled(); }
    void report() const {
        if (_hooks.progress) {
            _hooks.progress(_done, _plan.total);
        }
    }
    ssize_t write_some(int fd, const char* data, std::size_t size) const {
        return _hooks.write_block ? _hooks.write_block(fd, data, size) : ::write(fd, data, size);
    }
    // Empty on success, else what failed or that the keep was cancelled.
    QString copy_file(const Item& item, const Bytes& to);
    QString check_space(const std::vector<const Item*>& items) const;
    // The two halves of copy: the part folder filled, then put in place.
    QString fill_part(const Bytes& part, bool try_link);
    QString place_part(const Bytes& part, Bytes* placed_times);

    const Plan& _plan;
    const KeepHooks& _hooks;
    qint64 _done = 0;
};

KeepResult Keeper::rename_in_place(bool* fallback) {
    *fallback = false;
    KeepResult result;
    if (cancelled()) {
        result.error = cancelled_text(_plan);
        return result;
    }
    const Bytes& target = _plan.target;
    if (_plan.shape == Shape::WholeFolder) {
        if (::rename(_plan.source_folder.c_str(), target.c_str()) != 0) {
            *fallback = errno == EXDEV;
            result.error = failure(_plan.source_folder, errno);
            return result;
        }
        // The lock's holder is this process, which let go of the recording by keeping it.
        ::unlink(join(target, RECORDING_LOCK_NAME).c_str());
        // Stacked with success: it is no leftover any more, wherever it goes.
        ::unlink(join(target, KEPT_REASON_NAME).c_str());
        sync_path(parent_of(target));
        sync_path(parent_of(_plan.source_folder));
    } else {
        const Item& ser = _plan.items.front();
        if (::rename(ser.from.c_str(), target.c_str()) != 0) {
            *fallback = errno == EXDEV;
            result.error = failure(ser.from, errno);
            return result;
        }
        if (_plan.items.size() > 1) {
            const Item& times = _plan.items[1];
            const Bytes to = join(parent_of(target), times.name);
            if (::rename(times.from.c_str(), to.c_str()) != 0) {
                const int code = errno;
                // Back, so that the SER and its time stamps stay together.
                ::rename(target.c_str(), ser.from.c_str());
                result.error = failure(times.from, code);
                return result;
            }
        }
        sync_path(parent_of(target));
    }
    _done = _plan.total;
    report();
    result.ok = true;
    result.kept = shown(target);
    return result;
}

QString Keeper::check_space(const std::vector<const Item*>& items) const {
    qint64 needed = 0;
    for (const Item* item : items) {
        needed += on_disk(item->size);
    }
    const QString folder = shown(parent_of(_plan.target));
    const qint64 free = _hooks.free_bytes ? _hooks.free_bytes(folder) : [&folder]() -> qint64 {
        const QStorageInfo storage(folder);
        return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
    }();
    if (free < 0 || needed <= free) {
        return QString();
    }
    return QStringLiteral("%1 %2: %3 %4, %5 %6")
        .arg(text_of("keep_no_space"), folder, text_of("keep_needed"), size_text(needed),
             text_of("keep_free"), size_text(free));
}

QString Keeper::copy_file(const Item& item, const Bytes& to) {
    const int in = ::open(item.from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return failure(item.from, errno);
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return failure(_plan.target, code);
    }
    std::vector<char> block(BLOCK_BYTES);
    QString error;
    while (error.isEmpty()) {
        if (cancelled()) {
            error = cancelled_text(_plan);
            break;
        }
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = failure(item.from, errno);
            break;
        }
        if (got == 0) {
            break;
        }
        const char* data = block.data();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            errno = 0;
            const ssize_t put = write_some(out, data, left);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                // A write that takes nothing without a reason is a full disk in all but name.
                error = failure(_plan.target, put == 0 && errno == 0 ? ENOSPC : errno);
                break;
            }
            data += put;
            left -= static_cast<std::size_t>(put);
        }
        if (error.isEmpty()) {
            _done += got;
            report();
        }
    }
    ::close(in);
    if (error.isEmpty() && ::fsync(out) != 0) {
        error = failure(_plan.target, errno);
    }
    if (::close(out) != 0 && error.isEmpty()) {
        error = failure(_plan.target, errno);
    }
    return error;
}

// Links or copies every item into the part folder and syncs it; empty on success, else what
// failed (no room included) or that the keep was cancelled.
QString Keeper::fill_part(const Bytes& part, bool try_link) {
    _done = 0;
    std::vector<const Item*> to_copy;
    for (const Item& item : _plan.items) {
        // A link shares the frame's bytes: nothing to copy, and the source stays whole.
        if (try_link && ::link(item.from.c_str(), join(part, item.name).c_str()) == 0) {
            _done += item.size;
            report();
        } else {
            to_copy.push_back(&item);
        }
    }
    QString error = to_copy.empty() ? QString() : check_space(to_copy);
    for (const Item* item : to_copy) {
        if (!error.isEmpty()) {
            break;
        }
        error = copy_file(*item, join(part, item->name));
    }
    if (error.isEmpty()) {
        if (const int code = sync_path(part)) {
            error = failure(_plan.target, code);
        }
    }
    return error;
}

// Puts the whole copy under the target's name and syncs the folder; empty on success. A side
// file already placed when a later step failed goes to *placed_times, for the caller to remove.
QString Keeper::place_part(const Bytes& part, Bytes* placed_times) {
    const Bytes& target = _plan.target;
    const Bytes folder = parent_of(target);
    QString error;
    if (_plan.shape == Shape::Ser) {
        // The side file first: the SER appearing under its name is the keep's last step.
        for (auto it = _plan.items.rbegin(); it != _plan.items.rend() && error.isEmpty(); ++it) {
            const Bytes to = join(folder, it->name);
            if (::rename(join(part, it->name).c_str(), to.c_str()) != 0) {
                error = failure(to, errno);
            } else if (to != target) {
                *placed_times = to;
            }
        }
        if (error.isEmpty()) {
            ::rmdir(part.c_str());
        }
    } else if (::rename(part.c_str(), target.c_str()) != 0) {
        error = failure(target, errno);
    }
    if (error.isEmpty()) {
        if (const int code = sync_path(folder)) {
            error = failure(target, code);
        }
        if (!error.isEmpty()) {
            remove_all(target);  // the source is whole: better no copy than one not on disk
        }
    }
    return error;
}

KeepResult Keeper::copy(bool try_link) {
    KeepResult result;
    const Bytes& target = _plan.target;
    const Bytes part = join(parent_of(target), "." + name_of(target) + PART_SUFFIX);
    const auto lock = take_lock(part);
    if (lock == nullptr) {
        // Another keep of this very name is running (the folder was checked before).
        result.error = failure(part, EBUSY);
        return result;
    }
    // The lock was free, so a copy of this name is what a killed keep left.
    remove_all(part);
    if (::mkdir(part.c_str(), 0777) != 0) {
        result.error = failure(target, errno);
        return result;
    }
    Bytes placed_times;
    QString error = fill_part(part, try_link);
    if (error.isEmpty()) {
        error = place_part(part, &placed_times);
    }
    if (!error.isEmpty()) {
        remove_all(part);
        if (!placed_times.empty()) {
            ::unlink(placed_times.c_str());
        }
        result.error = error;
        return result;
    }
    remove_source(_plan);
    result.ok = true;
    result.kept = shown(target);
    return result;
}

}  // namespace

QString kept_recording_path(const QStringList& recorded_paths, const QString& result_base) {
    const QFileInfo base(result_base);
    QString stamp = base.fileName();
    if (stamp.startsWith(QLatin1String("stacked_"))) {
        stamp = stamp.mid(8);
    }
    const QString stem = QStringLiteral("recording_") + stamp;
    const QString suffix = is_single_ser(recorded_paths) ? QStringLiteral(".ser") : QString();
    const QDir folder = base.dir();
    QString candidate = folder.filePath(stem + suffix);
    for (int k = 2; QFileInfo::exists(candidate); ++k) {
        candidate = folder.filePath(QStringLiteral("%1_%2%3").arg(stem).arg(k).arg(suffix));
    }
    return candidate;
}

namespace {

// Written after the move, of what the recording's side files said before it: a SER file's
// recording.camera stays behind in the folder that is removed.
void write_kept_log(const QString& kept, const CaptureLogFacts& facts) {
    QString error;
    const QString path = capture_log_path(kept);
    if (!write_capture_log(path, capture_log_lines(facts), &error)) {
        console_line(QStringLiteral("Hiba a felvételi napló mentésekor: %1: %2").arg(path, error));
    }
}

KeepResult kept_and_logged(KeepResult result, const CaptureLogFacts& facts) {
    if (result.ok) {
        write_kept_log(result.kept, facts);
    }
    return result;
}

}  // namespace

KeepResult keep_recording(const QStringList& recorded_paths, const QString& result_base,
                          const KeepHooks& hooks, const QString& target) {
    KeepResult result;
    const CaptureLogFacts facts = capture_log_facts(recorded_paths, target);
    Plan plan;
    if (!make_plan(recorded_paths,
                   QFileInfo(kept_recording_path(recorded_paths, result_base)).absoluteFilePath(),
                   &plan, &result.error)) {
        return result;
    }
    // Asked first, so that a missing or read-only result folder is named as such and not as a
    // failure to rename the source or to lock a copy.
    const Bytes folder = parent_of(plan.target);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        result.error = failure(folder, errno);
        return result;
    }
    Keeper keeper(plan, hooks);
    const bool same = on_same_file_system(plan, hooks);
    if (same && plan.shape != Shape::Frames) {
        bool fallback = false;
        result = keeper.rename_in_place(&fallback);
        if (!fallback) {
            return kept_and_logged(result, facts);
        }
    }
    return kept_and_logged(keeper.copy(same), facts);
}

bool keep_recording(const QStringList& recorded_paths, const QString& result_base, QString* kept,
                    QString* error) {
    const KeepResult result = keep_recording(recorded_paths, result_base);
    if (result.ok) {
        *kept = result.kept;
    } else {
        *error = result.error;
    }
    return result.ok;
}

QStringList remove_stale_keep_parts(const QString& result_folder) {
    static const QRegularExpression ours(QStringLiteral("^\\.recording_.+\\.(part|done)$"));
    static const QRegularExpression our_lock(
        QStringLiteral("^\\.recording_.+\\.(part|done)\\.lock$"));
    QStringList removed;
    const Bytes folder = bytes_of(result_folder);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return removed;
    }
    std::vector<Bytes> leftovers;
    std::vector<Bytes> locks;
    while (const dirent* entry = ::readdir(dir)) {
        const Bytes name = entry->d_name;
        const QString text = path_from_bytes(QByteArray::fromStdString(name));
        if (ours.match(text).hasMatch()) {
            leftovers.push_back(join(folder, name));
        } else if (our_lock.match(text).hasMatch()) {
            locks.push_back(join(folder, name.substr(0, name.size() - std::strlen(LOCK_SUFFIX))));
        }
    }
    ::closedir(dir);
    for (const Bytes& leftover : leftovers) {
        const auto lock = take_lock(leftover);
        if (lock == nullptr) {
            continue;  // a keep that is running now
        }
        remove_all(leftover);
        removed << shown(leftover);
    }
    // A lock whose copy was already placed or removed when the keep died.
    for (const Bytes& guarded : locks) {
        if (!exists(guarded)) {
            take_lock(guarded);
        }
    }
    return removed;
}

}  // namespace nightcomb
