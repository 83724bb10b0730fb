/*
 * Registers cv::Mat with Qt's meta-type system under its full name.
 */
#include "app/MatMetaType.h"

namespace nightcomb {

void register_metatypes() {
    qRegisterMetaType<cv::Mat>("cv::Mat");
}

}  // namespace nightcomb
