#include "app/OpenCvSetup.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

namespace nightcomb {

void prepare_opencv() {
    // Probes for an OpenCL runtime once per process; the answer is kept for every thread.
    cv::ocl::haveOpenCL();
    // Starts the parallel back end (and the libraries it loads) with a loop of more than one
    // piece: a single piece would run inline and start nothing.
    cv::parallel_for_(cv::Range(0, 64), [](const cv::Range&) {});
}

}  // namespace nightcomb
