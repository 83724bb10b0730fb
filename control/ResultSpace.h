#pragma once
// How much room the results of a stack will take, estimated before the job starts, so a job is
// never begun on a disk that cannot hold what it would write. Plain functions, any thread.

#include "stacking/settings/StackSettings.h"

#include <QStringList>
#include <QtGlobal>

namespace nightcomb {

// Bytes of one frame of these recorded frames as the job stacks it (colour, 8 bits): a SER
// file's header size, or a recorded TIFF frame's file size (written uncompressed); 0 when the
// first frame cannot be read.
qint64 stacked_frame_bytes(const QStringList& frames);

// Bytes the results of these frames take with the formats and depth chosen: PNG and TIFF at
// one or two bytes a sample (compression not counted on), FITS at one or four (BITPIX 8 or
// -32) with its header; 0 when the frames cannot say.
qint64 estimated_result_bytes(const QStringList& frames, const StackSettings& stack);

}  // namespace nightcomb
