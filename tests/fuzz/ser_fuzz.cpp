// libFuzzer harness over the SER reader and repair_ser: every input is a SER file's bytes, judged
// once without and once with a side file of time stamps. Any disagreement between the two (see
// SerAgreement.h) aborts with its description; the sanitizers catch crashes and reads outside
// the buffers on the way.

#include "tests/fuzz/SerAgreement.h"
#include "tests/fuzz/SerSamples.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_folder;

void remove_folder() {
    if (g_folder.empty()) {
        return;
    }
    std::remove((g_folder + "/agree.ser").c_str());
    std::remove((g_folder + "/agree.ser.times").c_str());
    rmdir(g_folder.c_str());
}

// One folder for the whole run, below TMPDIR, removed at exit.
const std::string& folder() {
    if (g_folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/ser_fuzz_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_folder = pattern;
        std::atexit(remove_folder);
    }
    return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // A side file of a few stamps, more or fewer than the frames depending on the input.
    const std::string side = nightcomb::side_stamps(static_cast<int>(size % 7));
    for (const std::string* side_file : {static_cast<const std::string*>(nullptr), &side}) {
        const nightcomb::SerVerdict v = nightcomb::judge_ser(folder(), bytes, side_file);
        if (!v.disagreement.empty()) {
            std::fprintf(stderr, "SER reader and repair disagree (%s side file): %s\n",
                         side_file != nullptr ? "with" : "without", v.disagreement.c_str());
            std::abort();
        }
    }
    return 0;
}
