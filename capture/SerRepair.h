#pragma once
// Finishing a SER file that a crash or a kill cut off mid-recording, so that this program and
// every other SER reader read the same whole frames from it. Called on the GUI thread by the
// recording control before a leftover recording is stacked or kept; plain file work, no state.

#include <QString>

namespace nightcomb {

// What repair_ser found and did.
struct SerRepair {
    int header_count = 0;  // the frame count the header said before
    int frames = 0;        // the whole frames the file holds, now also the header's count
    qint64 bytes_cut = 0;  // bytes of a partial frame (or stray stamps) cut off the end
    bool trailer = false;  // the file now ends with one time stamp per frame
    bool changed = false;  // anything on disk was changed (the file or its side file)
};

// Counts the whole frames the file really holds as the reader counts them (ser_extent: never
// fewer than are on disk, the header may be behind), cuts off what follows them, sets the header's
// count and writes the trailer from the stamps of the side file (path + SER_TIMES_SUFFIX) when it
// has one for every frame; without them the file ends after its frames. A trailer already there is
// kept. The side file is removed once the file no longer needs it. A whole file is left untouched,
// and a second call changes nothing. False with the reason in *error when the file is no SER file,
// is one the reader refuses (a format it does not read, no whole frame, more frames than a header
// counts) or cannot be written; what was not done then stays as it was, the side file among it.
bool repair_ser(const QString& path, SerRepair* report = nullptr, QString* error = nullptr);

}  // namespace nightcomb
