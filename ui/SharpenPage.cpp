/*
 * Builds the sharpening controls once, then turns their positions into a SharpenSettings and back.
 * A move of a slider or of the list runs _changed(), which reads the whole set through settings(),
 * rewrites the percent labels and emits settings_changed. apply() goes through the same slot with
 * _applying set, so the labels follow but nothing is emitted. The result line is always rebuilt
 * from _result_name and _result_note, and an empty name also keeps the apply button disabled.
 */
#include "ui/SharpenPage.h"

#include "stacking/settings/StackWords.h"
#include "ui/PageParts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace nightcomb {

namespace {

QString percent(int value) {
    return QStringLiteral("%1 %").arg(value);
}

// The range is set before the value because a new QSlider spans 0 to 99 and holds values to its
// range: set the other way round, a start of 100 would end up as 99.
QSlider* amount_slider(const QString& field, int lo, int hi, int value) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(field);
    slider->setRange(lo, hi);
    slider->setValue(value);
    slider->setSingleStep(5);
    slider->setPageStep(25);
    return slider;
}

}  // namespace

SharpenPage::SharpenPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    sharpen_result_label = named(new QLabel(text_of("sharpen_no_result")), "sharpen_result_label");
    sharpen_result_label->setWordWrap(true);
    layout->addWidget(sharpen_result_label);

    auto* deconv_group = new QGroupBox(text_of("deconvolution"));
    auto* deconv_layout = new QVBoxLayout(deconv_group);
    deconv_combo = named(new QComboBox, "deconv_combo");
    for (const ChoiceWords<Deconvolution>& row : deconvolution_words()) {
        // The enum travels as an int in the item data, so settings() and apply() go by value and
        // not by row. The first row added becomes the current one.
        deconv_combo->addItem(text_of(row.display_key),
                              QVariant::fromValue(static_cast<int>(row.value)));
    }
    deconv_combo->setToolTip(text_of("deconv_tip"));
    deconv_layout->addWidget(deconv_combo);
    layout->addWidget(deconv_group);

    auto* wavelet_group = new QGroupBox(text_of("wavelet_layers"));
    wavelet_group->setToolTip(text_of("sharpen_tip"));
    auto* grid = new QGridLayout(wavelet_group);
    // The start positions come from a default SharpenSettings, so the untouched page and the
    // defaults agree.
    const SharpenSettings defaults;
    for (int k = 0; k < WAVELET_LAYERS; ++k) {
        const auto i = static_cast<size_t>(k);
        auto* title = new QLabel(QStringLiteral("%1 %2").arg(text_of("layer")).arg(k + 1));
        layer_sliders[i] = amount_slider(QStringLiteral("layer%1_slider").arg(k + 1),
                                         LAYER_AMOUNT_MIN, LAYER_AMOUNT_MAX, defaults.layers[i]);
        _layer_values[i] = new QLabel(percent(defaults.layers[i]));
        // A floor for the label's width, so a short text such as "0 %" does not shrink the column.
        _layer_values[i]->setMinimumWidth(44);
        grid->addWidget(title, k, 0);
        grid->addWidget(layer_sliders[i], k, 1);
        grid->addWidget(_layer_values[i], k, 2);
    }
    auto* denoise_title = new QLabel(text_of("denoise"));
    denoise_slider =
        amount_slider(QStringLiteral("denoise_slider"), DENOISE_MIN, DENOISE_MAX, defaults.denoise);
    _denoise_value = new QLabel(percent(defaults.denoise));
    // The layers fill rows 0 to WAVELET_LAYERS - 1; the denoise title takes the next row across
    // all three columns, and its slider and value stand below it in the layers' columns.
    grid->addWidget(denoise_title, WAVELET_LAYERS, 0, 1, 3);
    grid->addWidget(denoise_slider, WAVELET_LAYERS + 1, 1);
    grid->addWidget(_denoise_value, WAVELET_LAYERS + 1, 2);
    layout->addWidget(wavelet_group);

    apply_sharpen_btn = named(new QPushButton(text_of("apply_sharpen")), "apply_sharpen_btn");
    // Stays disabled until offer_apply(true) is called while a result is shown.
    apply_sharpen_btn->setEnabled(false);
    layout->addWidget(apply_sharpen_btn);
    save_sharpened_btn = named(new QPushButton(text_of("save_sharpened")), "save_sharpened_btn");
    save_sharpened_btn->setEnabled(false);
    layout->addWidget(save_sharpened_btn);
    sharpen_status_label = named(new QLabel, "sharpen_status_label");
    sharpen_status_label->setWordWrap(true);
    sharpen_status_label->setStyleSheet(QStringLiteral("font-size:11px; color:#aaa;"));
    layout->addWidget(sharpen_status_label);
    layout->addStretch();

    // Connected last: building the page sends nothing.
    for (QSlider* slider : layer_sliders) {
        // One slot serves every control, since it reads all of them again; the new value the
        // signal carries is dropped.
        connect(slider, &QSlider::valueChanged, this, &SharpenPage::_changed);
    }
    connect(denoise_slider, &QSlider::valueChanged, this, &SharpenPage::_changed);
    connect(deconv_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SharpenPage::_changed);
    connect(apply_sharpen_btn, &QPushButton::clicked, this, &SharpenPage::apply_requested);
    connect(save_sharpened_btn, &QPushButton::clicked, this, &SharpenPage::save_requested);
}

// The widgets are the only store of the choices: no copy is kept that could fall out of step.
SharpenSettings SharpenPage::settings() const {
    SharpenSettings s;
    for (int k = 0; k < WAVELET_LAYERS; ++k) {
        s.layers[static_cast<size_t>(k)] = layer_sliders[static_cast<size_t>(k)]->value();
    }
    s.denoise = denoise_slider->value();
    // currentData() is invalid when the list has no current entry, and that counts as no
    // deconvolution.
    const QVariant data = deconv_combo->currentData();
    s.deconvolution =
        data.isValid() ? static_cast<Deconvolution>(data.toInt()) : Deconvolution::Off;
    return s;
}

// Each setValue() that changes something calls _changed() before it returns, so _applying has to
// be set ahead of the first one and cleared after the last.
void SharpenPage::apply(const SharpenSettings& s) {
    _applying = true;
    for (int k = 0; k < WAVELET_LAYERS; ++k) {
        layer_sliders[static_cast<size_t>(k)]->setValue(s.layers[static_cast<size_t>(k)]);
    }
    denoise_slider->setValue(s.denoise);
    // findData() gives -1 for a value without a row; the list then has no current entry and
    // settings() reports Off.
    deconv_combo->setCurrentIndex(deconv_combo->findData(static_cast<int>(s.deconvolution)));
    _applying = false;
    // Reads the widgets back instead of showing s, so an amount outside a slider's range is shown
    // as the slider holds it. It also covers the case where no widget moved and no signal came.
    _show_values(settings());
}

// Drops the note of the previous result, so a note for this one has to be given afterwards. The
// apply button is left as it is: offer_apply() looks at the name set here and so belongs after
// this call.
void SharpenPage::show_result(const QString& name) {
    _result_name = name;
    _result_note.clear();
    _show_result_line();
    save_sharpened_btn->setEnabled(true);
}

void SharpenPage::show_no_result() {
    _result_name.clear();
    _result_note.clear();
    _show_result_line();
    save_sharpened_btn->setEnabled(false);
    apply_sharpen_btn->setEnabled(false);
}

void SharpenPage::show_result_note(const QString& note) {
    _result_note = note;
    _show_result_line();
}

// Without a result name the button stays disabled, whatever the caller offers.
void SharpenPage::offer_apply(bool offered) {
    apply_sharpen_btn->setEnabled(offered && !_result_name.isEmpty());
}

// Without a name any note stays hidden; with one, the note goes on a second line of the same
// label.
void SharpenPage::_show_result_line() {
    if (_result_name.isEmpty()) {
        sharpen_result_label->setText(text_of("sharpen_no_result"));
        return;
    }
    QString line = text_of("sharpen_result") + QLatin1Char(' ') + _result_name;
    if (!_result_note.isEmpty()) {
        line += QLatin1Char('\n') + _result_note;
    }
    sharpen_result_label->setText(line);
}

void SharpenPage::show_status(const QString& text) {
    sharpen_status_label->setText(text);
}

void SharpenPage::_show_values(const SharpenSettings& s) {
    for (int k = 0; k < WAVELET_LAYERS; ++k) {
        _layer_values[static_cast<size_t>(k)]->setText(percent(s.layers[static_cast<size_t>(k)]));
    }
    _denoise_value->setText(percent(s.denoise));
}

void SharpenPage::_changed() {
    const SharpenSettings s = settings();
    _show_values(s);
    // apply() moves every widget in turn: one change, told by whoever applied it.
    if (!_applying) {
        emit settings_changed(s);
    }
}

}  // namespace nightcomb
