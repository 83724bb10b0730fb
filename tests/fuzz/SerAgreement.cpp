/*
 * Puts one file's bytes through the SER reader and repair_ser and compares their answers with each
 * other and with sizes worked out here. judge_ser first reads a choice of frames and their times,
 * then lets the repair work on the file in place, then reads and repairs the result again. What
 * was kept from the first reading is the measure for the second, so the order of these steps is
 * fixed. A refused repair ends the checks early, once the files are seen to be unchanged.
 */
#include "tests/fuzz/SerAgreement.h"

#include "capture/SerLayout.h"
#include "capture/SerRepair.h"
#include "stacking/frames/SerReader.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

namespace {

bool write_bytes(const std::string& path, const std::string& bytes) {
    // Truncation matters because judge_ser writes the same path on each call, and a longer earlier
    // file must not leave its tail behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The file's bytes, or nothing with *exists false when it is not there.
std::string read_bytes(const std::string& path, bool* exists = nullptr) {
    std::ifstream in(path, std::ios::binary);
    // Tested right after the open, so a file that is there but empty still counts as existing.
    if (exists != nullptr) {
        *exists = static_cast<bool>(in);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Size and type come first because cv::norm does not accept arrays that differ in them.
    // NORM_INF gives the largest difference of any sample, so 0 means equal pixels; two empty
    // images count as equal.
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// The frames a check reads: all of a short file, the first and last few of a long one, so the
// harness stays fast on a file of many tiny frames.
std::vector<int> frames_to_read(int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        // Up to 8 frames are all taken; a count of 10 gives 0 to 3 and 6 to 9, in rising order.
        if (i < 4 || i >= count - 4) {
            out.push_back(i);
        }
    }
    return out;
}

// Bytes of one frame of the header's shape, worked out here apart from the code under test,
// in 128 bits so no header can overflow it; 0 for a format the reader does not read.
__int128 frame_bytes_of(const SerHeader& h) {
    if (!ser_unreadable_format(h).empty()) {
        return 0;
    }
    const int planes = h.color_id >= 100 ? 3 : 1;
    // The cast on the first factor makes the whole product run in 128 bits.
    return static_cast<__int128>(h.width) * h.height * planes * (h.pixel_depth > 8 ? 2 : 1);
}

// What the file's size says whatever the code makes of it: when the header's count makes the
// file exactly frames, or exactly frames and a trailer, that many frames are read; and no
// reading ever counts more frames than fit, or a trailer that does not end the file exactly.
std::string size_problem(const std::string& bytes, int frames, bool trailer, bool read) {
    SerHeader h;
    // Without a header that decodes there is no frame size to hold the file against, so no problem
    // is reported.
    if (bytes.size() < SER_HEADER_SIZE ||
        !decode_ser_header(reinterpret_cast<const unsigned char*>(bytes.data()), &h)) {
        return {};
    }
    const __int128 frame = frame_bytes_of(h);
    const __int128 data = static_cast<__int128>(bytes.size()) - SER_HEADER_SIZE;
    const __int128 count = h.frame_count;
    // With 8-byte frames, 48 bytes of data fit a count of 6 without a trailer and a count of 3
    // with one (3 * 16). Either match obliges the reader to open the file and return the header's
    // count.
    if (frame > 0 && count >= 1 && (count * frame == data || count * (frame + 8) == data) &&
        (!read || frames != h.frame_count)) {
        return "the header's count " + std::to_string(h.frame_count) +
               " fits the file exactly, but " +
               (read ? std::to_string(frames) + " frames were read" : "the file was refused");
    }
    // Without a claimed trailer, leftover bytes are allowed and only too many frames fail; with
    // one, the size must come out exactly. A file that was read although its frame size is 0 fails
    // too.
    if (read &&
        (frame <= 0 || frames * frame > data || (trailer && frames * (frame + 8) != data))) {
        return std::to_string(frames) + " frames" + (trailer ? " and a trailer" : "") +
               " do not fit the file's " + std::to_string(static_cast<long long>(data)) + " bytes";
    }
    return {};
}

}  // namespace

// The folder must exist and serve one call at a time, since the file names in it are fixed. Fields
// of the verdict that an early return does not reach keep their defaults.
SerVerdict judge_ser(const std::string& folder, const std::string& bytes,
                     const std::string* side_stamps) {
    SerVerdict v;
    const std::string path = folder + "/agree.ser";
    const std::string side_path = path + SER_TIMES_SUFFIX;
    // A side file left by an earlier call would hand its stamps to a run that asked for none.
    std::remove(side_path.c_str());
    if (!write_bytes(path, bytes) ||
        (side_stamps != nullptr && !write_bytes(side_path, *side_stamps))) {
        // Reported as a disagreement, so a run that could test nothing does not pass as agreement.
        v.disagreement = "the test file cannot be written in " + folder;
        return v;
    }
    // Keeps the first problem only, as later ones may just follow from it. Empty text means no
    // problem, so size_problem's result can be passed straight in.
    const auto fail = [&v](const std::string& what) {
        if (v.disagreement.empty() && !what.empty()) {
            v.disagreement = what;
        }
    };

    std::string read_error;
    std::vector<int> indices;
    std::vector<cv::Mat> before;
    std::vector<std::int64_t> ticks_before;
    {
        // The reader lives only in this block, so it is destroyed before repair_ser works on the
        // same path.
        const std::unique_ptr<SerReader> reader = SerReader::open(path, &read_error);
        v.read = reader != nullptr;
        if (reader) {
            v.frames = reader->count();
            if (v.frames <= 0) {
                fail("the reader opened a file without frames");
            }
            // indices, before and ticks_before grow in step: entry k of each belongs to the same
            // frame.
            indices = frames_to_read(v.frames);
            for (const int i : indices) {
                std::string error;
                before.push_back(reader->read(i, &error));
                if (before.back().empty()) {
                    fail("frame " + std::to_string(i) + " of " + std::to_string(v.frames) +
                         " counted but not read: " + error);
                }
                ticks_before.push_back(reader->utc_ticks(i));
            }
            // The indices just past either end must give an empty image.
            if (!reader->read(v.frames).empty() || !reader->read(-1).empty()) {
                fail("a frame outside 0.." + std::to_string(v.frames - 1) + " was read");
            }
        }
    }
    fail(size_problem(bytes, v.frames, false, v.read));

    SerRepair report;
    QString repair_error;
    const QString qpath = QFile::decodeName(path.c_str());
    v.repaired = repair_ser(qpath, &report, &repair_error);
    v.repair_error = repair_error.toStdString();
    bool side_left = false;
    // side_left tells a missing side file from an empty one, which the returned bytes alone
    // cannot.
    const std::string side_after = read_bytes(side_path, &side_left);
    const std::string after = read_bytes(path);

    if (v.read && !v.repaired) {
        fail("the reader reads " + std::to_string(v.frames) +
             " frames, repair_ser refuses: " + v.repair_error);
    }
    if (!v.read && v.repaired) {
        fail("repair_ser finished (" + std::to_string(report.frames) +
             " frames) a file the reader refuses: " + read_error);
    }
    if (v.read && v.repaired && report.frames != v.frames) {
        fail("the reader counts " + std::to_string(v.frames) + " frames, repair_ser " +
             std::to_string(report.frames));
    }
    if (!v.repaired) {
        if (after != bytes) {
            fail("repair_ser refused the file but changed it");
        }
        // The first test catches a side file that vanished as well as one that appeared; the
        // second compares the contents.
        if ((side_stamps != nullptr) != side_left ||
            (side_stamps != nullptr && side_after != *side_stamps)) {
            fail("repair_ser refused the file but changed its side file");
        }
        return v;
    }
    v.trailer = report.trailer;
    // The same size rules now apply to the repaired bytes, this time with the trailer the repair
    // reports.
    fail(size_problem(after, report.frames, report.trailer, true));
    if (side_left) {
        fail("the side file outlived the repair");
    }

    // The repaired file as every SER reader sees it: header count, frames, trailer.
    SerHeader header;
    if (after.size() < SER_HEADER_SIZE ||
        !decode_ser_header(reinterpret_cast<const unsigned char*>(after.data()), &header)) {
        fail("the repaired file has no header");
        return v;
    }
    if (header.frame_count != report.frames) {
        fail("the repaired header counts " + std::to_string(header.frame_count) + " of " +
             std::to_string(report.frames) + " frames");
    }
    const std::int64_t frame_bytes = ser_frame_bytes(header);
    const std::int64_t n = report.frames;
    // Three 8-byte frames with a trailer make the header plus 24 bytes of pixels plus 24 of
    // stamps.
    const std::int64_t wanted =
        static_cast<std::int64_t>(SER_HEADER_SIZE) + n * frame_bytes + (report.trailer ? n * 8 : 0);
    if (static_cast<std::int64_t>(after.size()) != wanted) {
        fail("the repaired file holds " + std::to_string(after.size()) + " bytes, its frames " +
             std::to_string(wanted));
    }
    {
        std::string error;
        const std::unique_ptr<SerReader> reader = SerReader::open(path, &error);
        if (!reader) {
            fail("the repaired file cannot be read: " + error);
            return v;
        }
        if (reader->count() != report.frames) {
            fail("the repaired file reads " + std::to_string(reader->count()) + " frames, " +
                 std::to_string(report.frames) + " were repaired");
        }
        // Only a warning with the words "frame count" fails, so this text has to stay in step with
        // the reader's message.
        if (reader->warning().find("frame count") != std::string::npos) {
            fail("the repaired file still has a header count to overrule: " + reader->warning());
        }
        // Frames are compared only when both readings count the same number, as otherwise an old
        // index may be out of range.
        for (std::size_t k = 0; k < indices.size() && reader->count() == v.frames; ++k) {
            if (!same_pixels(reader->read(indices[k]), before[k])) {
                fail("frame " + std::to_string(indices[k]) + " reads otherwise after the repair");
            }
            // A time of 0 before the repair is not compared: the repair may supply a time, but
            // must not alter one that was there.
            if (reader->has_capture_times() && ticks_before[k] != 0 &&
                reader->utc_ticks(indices[k]) != ticks_before[k]) {
                fail("frame " + std::to_string(indices[k]) + " has another time after the repair");
            }
        }
    }

    SerRepair again;
    QString again_error;
    if (!repair_ser(qpath, &again, &again_error)) {
        fail("a second repair fails: " + again_error.toStdString());
    } else if (again.changed || again.frames != report.frames || read_bytes(path) != after) {
        fail("a second repair changes the file");
    }
    return v;
}

}  // namespace nightcomb
