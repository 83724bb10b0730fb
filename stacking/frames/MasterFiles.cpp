/*
 * Reads a job's master dark and flat into images and builds the masters from them, decoding a file
 * again only when it has changed. load_masters() asks reusable() about the dark and the flat
 * separately, sends what cannot be kept through read_master_files(), and passes both images to
 * make_masters(). read_one() does the work for a single file: type check, stamp, decode, and a
 * message for each way it can fail. No state is held between calls; what was read earlier comes in
 * from the caller.
 */
#include "stacking/frames/MasterFiles.h"

#include "stacking/frames/FrameFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace nightcomb {

namespace {

// Seconds are widened to 64 bits before the multiplication; 1 s and 5 ns become 1000000005.
std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stamp_of(const struct stat& info) {
    FileStamp s;
    s.device = static_cast<std::uint64_t>(info.st_dev);
    s.inode = static_cast<std::uint64_t>(info.st_ino);
    s.size = static_cast<std::int64_t>(info.st_size);
    s.modified_ns = nanoseconds(info.st_mtim);
    // Setting a file's modification time back still moves its change time, so such a rewrite shows
    // in the stamp.
    s.changed_ns = nanoseconds(info.st_ctim);
    return s;
}

// One master read, or the error naming it.
MasterFile read_one(const std::string& path, const std::string& name, std::string* error) {
    // A failed read returns the path with an empty image, which reusable() turns down, so the file
    // is tried again next time.
    MasterFile master;
    master.path = path;
    // Opened without blocking, so a FIFO under the master's name is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = name + " cannot be read: " + path + " (" + std::strerror(errno) + ")";
        return master;
    }
    struct stat info {};
    // Asked of the open descriptor, and S_ISREG looks at info only once fstat has filled it.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    // Directories end here as well, since opening one for reading succeeds.
    if (!regular) {
        *error = name + " cannot be read: " + path + " (not a regular file)";
        return master;
    }
    // Taken before the decode: a file changed meanwhile then has another stamp than this, and
    // whoever is handed the image reads the file again.
    master.stamp = stamp_of(info);
    FrameRead read = read_image_checked(path, MAX_FRAME_PIXELS);
    switch (read.status) {
        case FrameStatus::Ok:
            master.image = std::move(read.frame);
            return master;
        case FrameStatus::TooLarge:
            *error = name + " " + path + " is " + std::to_string(read.size.width) + "x" +
                     std::to_string(read.size.height) + ", more than the " +
                     std::to_string(MAX_FRAME_PIXELS) + " pixels a master may have";
            return master;
        case FrameStatus::Damaged:
            *error = name + " is damaged or cut short: " + path;
            return master;
        // Both leave the switch for the "not an image" message below it.
        case FrameStatus::Unreadable:
        case FrameStatus::OtherSize:
            break;
    }
    *error = name + " is not an image: " + path;
    return master;
}

// The cheap tests come first, and the file system is asked only when they pass. A file that has
// vanished gets size -1, which no stamp of a file that was read has.
bool reusable(const MasterFile& master, const std::string& path) {
    return !path.empty() && master.path == path && !master.image.empty() &&
           file_stamp(path) == master.stamp;
}

}  // namespace

FileStamp file_stamp(const std::string& path) {
    // stat follows symbolic links, as open does, so the stamp is that of the target.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return stamp_of(info);
}

// Stops at the first failure: with a bad dark the flat is not read, and ok stays false. Two empty
// paths succeed with two empty images.
MasterFiles read_master_files(const std::string& dark_path, const std::string& flat_path) {
    MasterFiles files;
    if (!dark_path.empty()) {
        files.dark = read_one(dark_path, "the master dark", &files.error);
        if (!files.error.empty()) {
            return files;
        }
    }
    if (!flat_path.empty()) {
        files.flat = read_one(flat_path, "the master flat", &files.error);
        if (!files.error.empty()) {
            return files;
        }
    }
    files.ok = true;
    return files;
}

MastersLoad load_masters(const std::string& dark_path, const std::string& flat_path, int bits,
                         const MasterFiles* read_before) {
    MasterFiles files;
    files.ok = true;
    // Judged one by one, so a changed flat does not cost a second decode of the dark.
    const bool dark_kept = read_before != nullptr && reusable(read_before->dark, dark_path);
    const bool flat_kept = read_before != nullptr && reusable(read_before->flat, flat_path);
    if (dark_kept) {
        // Copying a cv::Mat shares its pixels, so keeping a master is cheap.
        files.dark = read_before->dark;
    }
    if (flat_kept) {
        files.flat = read_before->flat;
    }
    if (!dark_kept || !flat_kept) {
        // An empty path stands for "do not read", which keeps a reused master from being decoded
        // again.
        const MasterFiles fresh = read_master_files(dark_kept ? std::string() : dark_path,
                                                    flat_kept ? std::string() : flat_path);
        if (!fresh.ok) {
            MastersLoad failed;
            failed.error = fresh.error;
            failed.files_decoded = 1;
            return failed;
        }
        // For a kept master fresh holds an empty image; copying it unconditionally would wipe out
        // the kept one.
        if (!dark_kept) {
            files.dark = fresh.dark;
        }
        if (!flat_kept) {
            files.flat = fresh.flat;
        }
    }
    // Each named with its file, so a message says which of the two is wrong.
    MastersLoad load = make_masters(files.dark.image, files.flat.image, bits,
                                    "the master dark " + dark_path, "the master flat " + flat_path);
    // A kept dark with a new flat counts 0 + 1 = 1. An empty path is never kept, so it is tested
    // separately to count 0.
    load.files_decoded =
        (dark_kept || dark_path.empty() ? 0 : 1) + (flat_kept || flat_path.empty() ? 0 : 1);
    return load;
}

}  // namespace nightcomb
