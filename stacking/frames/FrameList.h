#pragma once
// The frame source of a job given as paths: each path is one image file, or a SER file (".ser",
// any case) that stands for all its frames in order. Image files take their capture time from
// the recorded-frame name, and their UTC from it too when their folder keeps the recording's
// start (RECORDING_START_NAME); SER frames from the file's time stamps, counted from the first
// stamped SER frame of the list, which is where a SER recording starts.

#include "capture/CameraFacts.h"
#include "capture/RecordingRates.h"
#include "stacking/calibration/MasterFrames.h"
#include "stacking/frames/FrameSource.h"
#include "stacking/frames/SerReader.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nightcomb {

class FrameList : public FrameSource {
  public:
    // A SER file that cannot be opened adds no frame; its reason is appended to *errors. What
    // a SER file was read with differently from its header's word (a recording cut off by a
    // crash, no time stamps) is appended to *notes when notes is given. Only SER headers and
    // time stamps are read here, never an image. read() gives the frames at `bits` (8 or 16)
    // per channel, whatever the depth of each file.
    static std::unique_ptr<FrameList> open(const std::vector<std::string>& paths,
                                           std::vector<std::string>* errors,
                                           std::vector<std::string>* notes = nullptr, int bits = 8);

    // True for a path this list reads as a SER video.
    static bool is_ser_path(const std::string& path);

    int count() const override { return _count; }
    FrameRead read(int i, std::int64_t max_pixels) const override;
    FrameRead read_grey(int i, std::int64_t max_pixels) const override;
    double capture_time(int i) const override;
    std::optional<std::int64_t> utc_ms(int i) const override;
    std::string describe(int i) const override;

    // The Instrument (camera name) of the first SER file that names one, or empty.
    std::string instrument() const;
    // The colour pattern ("RGGB", ...) of the first Bayer SER file of the list, or empty.
    std::string bayer_pattern() const;
    // What the recorder kept of the camera's settings (CAMERA_FACTS_NAME) in the folder of the
    // list's first frame file; empty facts when that folder has none.
    const CameraFacts& camera_facts() const { return _facts; }
    // How the recording went (RECORDING_RATES_NAME) in the same folder, when it says.
    const std::optional<RecordingRates>& recording_rates() const { return _rates; }
    // The SER files of the list without trustworthy time stamps: their frames have no UTC and
    // no time for the field rotation.
    std::vector<std::string> untimed_sers() const;
    // True when every frame of the list lies in such a SER file: nothing to turn them by.
    bool only_untimed_sers() const;

    // From here on read() and read_grey() give every frame calibrated with the masters (made at
    // this list's depth), and a frame of another size as FrameStatus::OtherSize. A Bayer SER
    // file's frames are calibrated as mosaics (mosaic_masters), before they are demosaiced. Set
    // before any frame is read: the lanes read the masters without a lock.
    void set_calibration(std::shared_ptr<const CalibrationMasters> masters);
    // The frames refused as OtherSize so far, with their sizes, in list order.
    std::map<int, cv::Size> other_size_frames() const;
    // The float frames read so far whose values left 0..1 and were clamped, with how many
    // values, in list order.
    std::map<int, std::int64_t> clamped_frames() const;

  private:
    FrameList() = default;

    struct Entry {
        int file = 0;    // index into _paths
        int frame = -1;  // frame inside the SER file; -1 for an image file
    };
    // Frame i of the list, looked up by file rather than stored per frame: a SER of tiny frames
    // holds about as many frames as bytes, and a table entry per frame would outweigh the file.
    Entry _entry(int i) const;
    // Frame i as read, before any calibration.
    FrameRead _read_raw(int i, std::int64_t max_pixels) const;
    // Frame i of a Bayer SER file calibrated as a mosaic, then demosaiced; the masters set.
    FrameRead _read_calibrated_mosaic(int i, const SerReader& ser, int frame,
                                      std::int64_t max_pixels) const;

    std::vector<std::string> _paths;
    std::vector<std::unique_ptr<SerReader>> _sers;  // per path; null for an image file
    std::vector<int> _first;                        // per path: the list index of its first frame
    // Per path: the UTC in ms of a recorded TIFF frame whose folder keeps its recording's start.
    std::vector<std::optional<std::int64_t>> _image_utc_ms;
    int _count = 0;
    int _bits = 8;
    std::int64_t _zero_ticks = 0;                        // the first SER time stamp of the list
    std::shared_ptr<const CalibrationMasters> _masters;  // null: frames as they are read
    // Per Bayer demosaic code of the list's SER files: the masters as that mosaic.
    std::map<int, CalibrationMasters> _mosaic_masters;
    CameraFacts _facts;
    std::optional<RecordingRates> _rates;
    mutable std::mutex _other_size_lock;
    mutable std::map<int, cv::Size> _other_size;   // guarded by _other_size_lock
    mutable std::map<int, std::int64_t> _clamped;  // guarded by _other_size_lock
};

}  // namespace nightcomb
