// Placeholder so the window links before the capture engine lands.
#include "capture/CameraThread.h"

namespace nightcomb {

CameraThread::CameraThread(int camera_index, QObject* parent) : QThread(parent) { (void)camera_index; }
CameraThread::~CameraThread() = default;
void CameraThread::change_resolution(int, int) {}
void CameraThread::set_exposure(double) {}
void CameraThread::set_gain(int) {}
void CameraThread::change_camera(int) {}
void CameraThread::set_wb_gains(double, double, double) {}
void CameraThread::set_brightness_offset(int) {}
cv::Mat CameraThread::_process_software_filters(const cv::Mat& frame) { return frame; }
void CameraThread::calculate_auto_wb(const cv::Mat&, double* r, double* g, double* b) { *r = *g = *b = 1.0; }
void CameraThread::set_capture_limit(int v) { capture_limit = v; }
bool CameraThread::start_capture(QString*) { return false; }
QStringList CameraThread::stop_capture() { return {}; }
void CameraThread::halt_capture() {}
void CameraThread::clear_temp() {}
QString CameraThread::current_temp_dir() const { return {}; }
std::size_t CameraThread::queued_bytes() const { return 0; }
void CameraThread::stop_thread() {}
void CameraThread::run() {}

}  // namespace nightcomb
