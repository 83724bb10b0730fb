#pragma once
// Reads a SER recording as a list of frames: count(), read(i) as a BGR frame (8-bit, or 16-bit
// for samples of 9 to 16 bits; mono, RGB, BGR and the four Bayer mosaics) and the UTC capture
// time of frame i. open() checks the header against the file before anything is allocated from
// its numbers and settles the byte order; read() may be called from several threads at once.

#include "capture/SerLayout.h"
#include "stacking/frames/SerPixels.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace nightcomb {

class SerReader {
  public:
    // The reader, or null with the reason in *error (a file without a whole frame among them).
    // The frames are counted from the file's length as repair_ser counts them (ser_extent): a
    // header count that makes the file exactly its frames, or its frames and their trailer, is
    // believed; else a trailer of stamps matching n frames gives n frames, a file without one as
    // many whole frames as it holds (a partial frame or a trailer cut short at the end is left
    // out). A header count that says otherwise (a recording cut off by a crash) is overruled,
    // and warning() says so.
    // Two-byte samples are taken as little-endian, the order capture programs write whatever
    // their LittleEndian flag says, unless the first frames read clearly right only in the
    // other order, and as right-aligned at the header's depth unless their lowest bits are
    // always 0 (data left-aligned in the word, judge_sample_layout); warning() says what was
    // read otherwise.
    static std::unique_ptr<SerReader> open(const std::string& path, std::string* error);

    int count() const { return _count; }
    // Frame i in BGR order, a Bayer mosaic demosaiced; empty with the reason in *error when it
    // cannot be read. CV_8UC3 for samples of up to 8 bits, CV_16UC3 for 9 to 16 bits with the
    // data's depth scaled to the full 16-bit range (a sample above that depth is clamped).
    // Thread-safe: the reads share one file handle under a lock.
    cv::Mat read(int i, std::string* error = nullptr) const;
    // Frame i of a Bayer file as its mosaic, one sample a pixel, before any demosaic: CV_8UC1, or
    // CV_16UC1 scaled to the full 16-bit range as read() scales it; read() is the demosaic of
    // it. Empty with the reason in *error for a file that is not Bayer or a frame not readable.
    cv::Mat read_mosaic(int i, std::string* error = nullptr) const;
    // The OpenCV code of the file's demosaic, or -1 when it is not Bayer.
    int bayer_code() const { return _bayer_code; }
    // The depth of what read() returns: 8 or 16.
    int bits() const { return _sample_bytes == 2 ? 16 : 8; }
    // "RGGB", "GRBG", "GBRG" or "BGGR" as the header names the mosaic, or empty when not Bayer.
    std::string bayer_pattern() const { return ser_bayer_pattern(_header.color_id); }

    // Whether the file (its trailer, or the side file of an unfinished recording) holds a
    // trustworthy time stamp for every frame: stamps that go backwards or lie outside
    // 1970..2100 are dropped as a whole, and warning() says so.
    bool has_capture_times() const { return !_ticks.empty(); }
    // UTC of frame i in SER ticks; 0 without time stamps.
    std::int64_t utc_ticks(int i) const;

    const SerHeader& header() const { return _header; }
    // What was read differently from the header's word, or empty.
    const std::string& warning() const { return _warning; }

  private:
    SerReader() = default;
    // The frames the file holds after its header, and whether a trailer of stamps follows them,
    // by ser_extent as repair_ser counts them; false with the reason when no frame can be read
    // (a format not read here, no whole frame, more than a header can count).
    bool _count_frames(std::int64_t size, SerExtent* extent, std::string* error);
    // The byte order and bit alignment of two-byte samples, from the first frames; the table
    // read() maps them by.
    void _settle_sample_layout();
    // Frame i's samples as stored, two-byte ones mapped by the sample table; no colour work.
    cv::Mat _read_samples(int i, std::string* error) const;
    // The stored bytes of frame i into out (_frame_bytes long); false when they cannot be read.
    bool _read_bytes(int i, void* out) const;
    // The time stamps from the trailer, else from the side file; dropped with a warning when
    // they cannot date the frames.
    void _read_times(bool trailer_follows);

    std::string _path;
    SerHeader _header;
    int _planes = 0;        // stored samples a pixel: 1 for mono and Bayer, 3 for RGB and BGR
    int _sample_bytes = 1;  // 2 for a depth of 9 to 16 bits
    int _bayer_code = -1;   // the demosaic's OpenCV code, or -1 when not Bayer
    std::vector<std::uint16_t> _samples;  // sample_table of the file; empty: taken as stored
    std::int64_t _frame_bytes = 0;
    int _count = 0;
    std::vector<std::int64_t> _ticks;
    std::string _warning;
    mutable std::mutex _mutex;
    mutable std::ifstream _file;
};

}  // namespace nightcomb
