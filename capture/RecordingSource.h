#pragma once
// What the recording control asks of the thing that records frames: the capture thread in the
// program, a scripted stand-in in the control's tests. Every call comes from the GUI thread.

#include "capture/RecordingRates.h"

#include <QString>
#include <QStringList>
#include <cstddef>

namespace nightcomb {

class RecordingSource {
  public:
    virtual ~RecordingSource() = default;

    // Stop by itself after this many frames; 0 records until stopped.
    virtual void set_capture_limit(int value) = 0;
    // Creates a fresh recording folder and starts recording; on failure returns false with
    // the folder and the reason in *error and changes nothing.
    virtual bool start_capture(QString* error) = 0;
    // Ends the recording, waits until every queued frame is written, returns the recorded
    // paths in order. The control calls it only once pending_writes() is 0, so it does not
    // wait on the GUI thread.
    virtual QStringList stop_capture() = 0;
    // Ends the recording at once without waiting for the writer.
    virtual void halt_capture() = 0;
    // Removes the current recording folder with everything in it.
    virtual void clear_temp() = 0;
    // Forgets the current recording folder and its list without removing anything, so the
    // frames outlive this program (a job that saved nothing).
    virtual void keep_temp() = 0;
    // Folder of the current recording, or empty.
    virtual QString current_temp_dir() const = 0;
    // Bytes of frames waiting for the disk writer.
    virtual std::size_t queued_bytes() const = 0;
    // Writes the disk writer has not finished: frames still in memory and a SER file's end.
    virtual int pending_writes() const = 0;
    // Frames still in memory, waiting for the disk writer.
    virtual int frames_in_memory() const = 0;
    // True while frames are being recorded; false again once the limit is reached.
    virtual bool recording() const = 0;
    // Frames recorded since the last start_capture; after stop_capture, the frames on disk.
    virtual int recorded_frames() const = 0;
    // Frames handed to the recorder while it recorded that it did not record, since the last
    // start_capture.
    virtual int dropped_frames() const { return 0; }
    // The camera's rate, the writer's rate and the dropped count of the last stopped recording.
    virtual RecordingRates recording_rates() const { return {}; }
    // The system's description of the first failed frame write of the current recording, or
    // empty. The recording has already ended by itself at that write; stop_capture then returns
    // only the frames written whole before it.
    virtual QString write_failure() const = 0;
    // Frames of the current recording that a failed write keeps off the disk: recorded, but
    // not written and not in the list stop_capture returns. Final once recording() is false.
    virtual int lost_frames() const = 0;
};

}  // namespace nightcomb
