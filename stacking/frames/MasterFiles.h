#pragma once
// Reading a job's master dark and flat files: with the frames' checks (the size read from the
// header and refused above MAX_FRAME_PIXELS before any pixel is decoded, damaged files told), and
// decoded once for a job. Whoever checks the masters before a job (the command line, the window
// at Start) keeps what it read and hands it to the job, which takes it as long as the files are
// still the ones that were read. Plain functions; safe on any thread.

#include "stacking/calibration/MasterFrames.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

// What tells one content of a file from another without reading it: a file rewritten or
// replaced has another inode, size, modification or change time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified_ns == o.modified_ns && changed_ns == o.changed_ns;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the file at a path now; size -1 when it cannot be asked.
FileStamp file_stamp(const std::string& path);

// One master file as read: its image decoded unchanged (grey, BGR or BGRA; 8-bit, 16-bit or
// float) and the stamp the file had when it was read. An empty path is no master.
struct MasterFile {
    std::string path;  // the file's own bytes, as FrameList takes them
    FileStamp stamp;
    cv::Mat image;
};

struct MasterFiles {
    bool ok = false;
    std::string error;  // what failed, naming the file, when !ok
    MasterFile dark;
    MasterFile flat;
};

// Reads the master files; an empty path is no master. Only regular files are read (a FIFO would
// block the job's start), and none above MAX_FRAME_PIXELS is decoded: refused with its size.
MasterFiles read_master_files(const std::string& dark_path, const std::string& flat_path);

// The masters of a job at `bits` from their files, made from read_before where it holds the
// same path and the file still has the stamp it was read with (read anew otherwise).
MastersLoad load_masters(const std::string& dark_path, const std::string& flat_path, int bits,
                         const MasterFiles* read_before = nullptr);

}  // namespace nightcomb
