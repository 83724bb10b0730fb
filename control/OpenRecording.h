#pragma once
// What a path the user opened holds: a SER recording, a folder of frames, or one image to
// finish; or why it cannot be opened. Plain functions that read only headers and folder
// listings and never write, so the opened files stay exactly as they were; any thread.

#include <QString>
#include <QStringList>

namespace nightcomb {

struct OpenedInput {
    enum class Kind {
        Recording,  // frames holds a SER file, or the folder's frames in name order
        Image,      // frames holds the one image, shown as a result
        Refused,    // reason says why
    };
    Kind kind = Kind::Refused;
    QStringList frames;
    // Why nothing can be opened, in the program's language ("the SER file cannot be read:
    // ..."); empty unless refused.
    QString reason;
};

// The file name endings of the frames a folder may hold (lower case, with the dot).
const QStringList& opened_frame_suffixes();

// What path holds. A folder: the recording folder's own frames (recorded_frames_in), else its
// image files in natural name order ("f2" before "f10"), else its one SER file; an empty
// folder, or one without a readable frame, is refused. A ".ser" file is a recording when its
// header can be read and matches the file (which then holds a frame). A PNG or TIFF file is an image when its header can
// be read.
OpenedInput inspect_opened(const QString& path);

}  // namespace nightcomb
