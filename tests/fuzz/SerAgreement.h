#pragma once
// The promise the SER reader and repair_ser keep on every file, checked on one file's bytes: a
// file the reader opens is one repair_ser finishes with the same whole frames (and a file the
// reader refuses is one repair_ser leaves untouched); the repaired file reads the same frames,
// its header, length and trailer agree, and a second repair changes nothing. Shared by the
// libFuzzer harness and the table tests, so both hold the code to the same words.

#include <string>

namespace nightcomb {

struct SerVerdict {
    bool read = false;      // the reader opened the file as it was given
    int frames = 0;         // the whole frames it read (and repair_ser found)
    bool trailer = false;   // the repaired file ends with one stamp per frame
    bool repaired = false;  // repair_ser said yes
    std::string repair_error;
    std::string disagreement;  // empty when reader and repair agree on everything above
};

// Writes bytes as <folder>/agree.ser (and side_stamps, when not null, as its side file of time
// stamps), reads it, repairs it, reads it again and repairs it once more.
SerVerdict judge_ser(const std::string& folder, const std::string& bytes,
                     const std::string* side_stamps = nullptr);

}  // namespace nightcomb
