#pragma once
// The sharpening page: an amount for each of the six wavelet layers, the denoising of the finest
// layer, the deconvolution, the button that applies them to a result just shown (which comes
// unsharpened, as saved) and the one that saves the sharpened result beside the stack. It only
// holds the choices and says when they change; the window hands them to the sharpening thread
// and shows what it sends back. GUI thread only.

#include "stacking/settings/SharpenSettings.h"

#include <QWidget>
#include <array>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace nightcomb {

class SharpenPage : public QWidget {
    Q_OBJECT
  public:
    explicit SharpenPage(QWidget* parent = nullptr);

    SharpenSettings settings() const;
    // Shows the choices without saying they changed.
    void apply(const SharpenSettings& settings);

    // Whether there is a stack to sharpen, and which; saving is offered only then.
    void show_result(const QString& name);
    void show_no_result();
    // The second part of the result line: what the picture of the result shown is (a sharpened
    // preview not saved, the copy saved); empty for the result as saved.
    void show_result_note(const QString& note);
    // Apply to this result is offered while the amounts set differ from what is on screen.
    void offer_apply(bool offered);
    // The line under the choices: what the thread is doing or did.
    void show_status(const QString& text);

    // layer_sliders[k] is "layer<k+1>_slider": 0..400 %, 100 leaves the layer as it is.
    std::array<QSlider*, WAVELET_LAYERS> layer_sliders{};
    QSlider* denoise_slider = nullptr;  // 0..100 %
    QComboBox* deconv_combo = nullptr;  // entries in the order of Deconvolution
    QPushButton* apply_sharpen_btn = nullptr;
    QPushButton* save_sharpened_btn = nullptr;
    QLabel* sharpen_result_label = nullptr;
    QLabel* sharpen_status_label = nullptr;

  signals:
    void settings_changed(const nightcomb::SharpenSettings& settings);
    void apply_requested();
    void save_requested();

  private:
    void _show_values(const SharpenSettings& s);
    void _changed();
    void _show_result_line();

    std::array<QLabel*, WAVELET_LAYERS> _layer_values{};
    QLabel* _denoise_value = nullptr;
    bool _applying = false;
    QString _result_name;  // empty: no result
    QString _result_note;
};

}  // namespace nightcomb
