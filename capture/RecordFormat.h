#pragma once
// How a recording is written: a TIFF file per frame (the default) or every frame appended to
// one SER file, "recording.ser", in the recording folder.

namespace nightcomb {

enum class RecordFormat { TiffFrames, Ser };

}  // namespace nightcomb
