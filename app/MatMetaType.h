#pragma once
// cv::Mat travels through queued signals between the worker threads and the window.

#include <QMetaType>
#include <QStringList>
#include <opencv2/core.hpp>

Q_DECLARE_METATYPE(cv::Mat)

namespace nightcomb {

// Registers cv::Mat for queued connections; safe to call more than once.
void register_metatypes();

}  // namespace nightcomb
