/*
 * Builds the stacking page group by group and converts between its widgets and a StackingChoices:
 * settings() reads the widgets, apply() writes them. Choosing files, opening a recording,
 * recording darks and stacking again leave the page as signals, and chosen paths come back through
 * show_dark_file() and show_flat_file(). The keep-best box and the plot's cut-off drive each
 * other, with _show_cut() putting the outcome into words. The constructor makes these connections
 * after every group exists, because the two widgets are built in different groups.
 */
#include "ui/StackingPage.h"

#include "app/WindowSettings.h"
#include "stacking/settings/StackWords.h"
#include "ui/PageParts.h"
#include "ui/QualityPlot.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace nightcomb {

namespace {

// A list of one choice: the display text of each row, the enum as item data.
template <typename E>
QComboBox* choice_combo(const char* field, const std::vector<ChoiceWords<E>>& table) {
    // chosen() and choose() rely on the item data being the enum as an int. Adding the first row
    // makes it current, so a fresh list stands on its table's first row, not on none.
    QComboBox* combo = named(new QComboBox, field);
    for (const ChoiceWords<E>& row : table) {
        combo->addItem(text_of(row.display_key), QVariant::fromValue(static_cast<int>(row.value)));
    }
    return combo;
}

// The current entry's value; the fallback when the list has no current entry.
template <typename E>
E chosen(const QComboBox* combo, E fallback) {
    // currentData() is invalid when the current index is -1, the state choose() leaves behind for
    // a value without a row.
    const QVariant data = combo->currentData();
    return data.isValid() ? static_cast<E>(data.toInt()) : fallback;
}

// Selects the row that carries the value, wherever it stands. When no row does, findData() gives
// -1 and the list is left without a current entry, so chosen() then answers with its fallback.
template <typename E>
void choose(QComboBox* combo, E value) {
    combo->setCurrentIndex(combo->findData(static_cast<int>(value)));
}

// The point size box: automatic (0) and AP_SIZE_MIN..AP_SIZE_MAX with nothing in between, so
// stepping down from the smallest size reaches automatic and a typed size too small for a box
// is not taken.
class PointSizeBox : public QSpinBox {
  public:
    // The range has to include 0 for automatic, so it cannot express the gap below AP_SIZE_MIN;
    // stepBy(), validate() and fixup() keep the user out of it. setValue() checks only the range,
    // so code that calls it must itself keep to 0 or to AP_SIZE_MIN and above.
    PointSizeBox() {
        setRange(0, AP_SIZE_MAX);
        setSingleStep(8);
    }

    // Jumps over the gap in both directions. With a smallest size of 32, say, a step down from 36
    // would give 28 and stops at 32 instead; the next would give 24 and goes to 0. A step up from
    // 0 goes to 32, however many steps are asked for at once, and a step down from 0 stays there.
    void stepBy(int steps) override {
        const int v = value();
        if (steps > 0 && v == 0) {
            setValue(AP_SIZE_MIN);
        } else if (steps < 0 && v + steps * singleStep() < AP_SIZE_MIN) {
            // The smallest size is a stop on the way down to automatic.
            setValue(v > AP_SIZE_MIN ? AP_SIZE_MIN : 0);
        } else {
            // Reached only when the step starts outside the gap and does not enter it; the base
            // class holds the result to the maximum.
            QSpinBox::stepBy(steps);
        }
    }

    // The base class judges the text first, so the number is read only from text it already
    // accepts. A typed 0 stays acceptable and means automatic.
    QValidator::State validate(QString& text, int& pos) const override {
        const QValidator::State state = QSpinBox::validate(text, pos);
        if (state != QValidator::Acceptable) {
            return state;
        }
        const int v = valueFromText(text);
        // Intermediate, not Invalid: "1" is on its way to "128".
        return v > 0 && v < AP_SIZE_MIN ? QValidator::Intermediate : state;
    }

    // Qt calls this when editing ends on text that validate() did not accept. A number inside the
    // gap is raised to the smallest size: with a minimum of 32, "20 px" loses its suffix, reads as
    // 20 and becomes 32. Other text is left alone, and the spin box then corrects it in its usual
    // way.
    void fixup(QString& text) const override {
        bool number = false;
        const int v = text.trimmed().remove(suffix()).trimmed().toInt(&number);
        if (number && v > 0 && v < AP_SIZE_MIN) {
            text = textFromValue(AP_SIZE_MIN);
        }
    }
};

// The label comes from the same words table that StoredChoices.cpp uses for the stored target.
QRadioButton* target_button(const char* field, RotationTarget target) {
    return named(new QRadioButton(text_of(words_of(target).display_key)), field);
}

}  // namespace

StackingPage::StackingPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    // First on the page: what is stacked comes before how.
    layout->addWidget(_open_group());
    layout->addWidget(_method_group());
    layout->addWidget(_align_group());
    layout->addWidget(_local_group());
    layout->addWidget(_keep_group());
    layout->addWidget(_limit_group());
    layout->addWidget(_rotation_group());
    layout->addWidget(_calibration_group());
    // The cut-off and the keep-best box are one choice seen twice.
    connect(quality_plot, &QualityPlot::keep_best_changed, keep_best_spin, &QSpinBox::setValue);
    // The box has the last word: a cut-off moved in the plot sets the box, whose valueChanged then
    // updates the plot and the label. The circle ends there, since setValue() with the value
    // already held emits nothing.
    connect(keep_best_spin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int value) {
        quality_plot->set_keep_best(value);
        _show_cut();
    });

    layout->addStretch();
}

// The button and the quality group sit in a plain container, so hiding the group leaves the button
// on the page.
QWidget* StackingPage::_open_group() {
    auto* top = new QWidget;
    auto* top_rows = new QVBoxLayout(top);
    top_rows->setContentsMargins(0, 0, 0, 0);
    open_recording_btn = named(new QPushButton(text_of("open_recording")), "open_recording_btn");
    open_recording_btn->setToolTip(text_of("open_recording_tip"));
    connect(open_recording_btn, &QPushButton::clicked, this, &StackingPage::open_requested);
    top_rows->addWidget(open_recording_btn);
    _quality_group = new QGroupBox(text_of("quality_title"));
    top_rows->addWidget(_quality_group);
    auto* rows = new QVBoxLayout(_quality_group);
    quality_plot = named(new QualityPlot, "quality_plot");
    quality_label = named(new QLabel, "quality_label");
    restack_btn = named(new QPushButton(text_of("restack_btn")), "restack_btn");
    rows->addWidget(quality_plot);
    rows->addWidget(quality_label);
    rows->addWidget(restack_btn);
    connect(restack_btn, &QPushButton::clicked, this, &StackingPage::restack_requested);
    // Hides the group from the start; it needs _quality_group, so it comes after the group is
    // made.
    clear_quality();
    return top;
}

// The plot gets the new scores first, because setting the box may run _show_cut() at once, and
// that counts the plot's frames. _show_cut() is still called directly: if the share was 30 before
// and is 30 again, the box emits nothing and the label would keep the counts of the previous job.
void StackingPage::show_quality(const QVector<double>& scores, int keep_best) {
    quality_plot->set_scores(scores, keep_best);
    keep_best_spin->setValue(keep_best);
    _show_cut();
    _quality_group->setVisible(true);
}

// Only hides the group: the scores stay in the plot until the next show_quality(), and the
// keep-best box goes on updating it unseen.
void StackingPage::clear_quality() {
    _quality_group->setVisible(false);
}

// All three numbers come from the plot, so they belong to the same scores and cut-off. They fill
// the text in order: share, frames kept, frames in all, such as 30, 12 and 40.
void StackingPage::_show_cut() {
    quality_label->setText(text_of("quality_cut")
                               .arg(quality_plot->keep_best())
                               .arg(quality_plot->kept())
                               .arg(quality_plot->frames()));
}

QGroupBox* StackingPage::_method_group() {
    auto* method_group = new QGroupBox(text_of("stack_method"));
    auto* method_layout = new QVBoxLayout(method_group);
    method_combo = choice_combo("method_combo", method_words());
    method_layout->addWidget(method_combo);
    // The running stack shown while recording; the recording and its stack at Stop are the same
    // with it or without.
    live_stack_cb = named(new QCheckBox(text_of("live_stack")), "live_stack_cb");
    live_stack_cb->setToolTip(text_of("live_stack_tip"));
    // toggled also fires when apply() changes the box, so restoring choices can emit
    // live_stack_changed as well.
    connect(live_stack_cb, &QCheckBox::toggled, this, &StackingPage::live_stack_changed);
    method_layout->addWidget(live_stack_cb);
    return method_group;
}

QGroupBox* StackingPage::_align_group() {
    auto* align_group = new QGroupBox(text_of("align_mode"));
    auto* align_layout = new QVBoxLayout(align_group);
    align_combo = choice_combo("align_combo", align_words());
    align_layout->addWidget(align_combo);
    rgb_align_cb = named(new QCheckBox(text_of("rgb_align")), "rgb_align_cb");
    rgb_align_cb->setToolTip(text_of("rgb_align_tip"));
    // The box stands for an enum with a default in StackSettings; settings() and apply() make the
    // same translation.
    rgb_align_cb->setChecked(StackSettings{}.rgb_align == RgbAlign::Automatic);
    align_layout->addWidget(rgb_align_cb);
    return align_group;
}

QGroupBox* StackingPage::_local_group() {
    auto* local_group = new QGroupBox(text_of("local_align"));
    auto* local_layout = new QVBoxLayout(local_group);
    local_align_combo = choice_combo("local_align_combo", local_words());
    local_layout->addWidget(local_align_combo);
    auto* ap_size_title = new QLabel(text_of("ap_size"));
    ap_size_title->setStyleSheet(QStringLiteral("font-size:11px; margin-top:5px; color:#aaa;"));
    local_layout->addWidget(ap_size_title);
    // Held as a plain QSpinBox pointer; the stepping and checking rules still apply because they
    // override virtual methods.
    ap_size_spin = named(new PointSizeBox, "ap_size_spin");
    ap_size_spin->setValue(StackSettings{}.ap_size);
    ap_size_spin->setSuffix(QStringLiteral(" px"));
    // Qt shows the special text in place of the number at the range's minimum, which is 0 here.
    ap_size_spin->setSpecialValueText(text_of("ap_size_auto"));
    ap_size_spin->setToolTip(text_of("ap_size_tip"));
    // Copied from the box, so the box's tooltip has to be set first.
    ap_size_title->setToolTip(ap_size_spin->toolTip());
    local_layout->addWidget(ap_size_spin);
    return local_group;
}

QGroupBox* StackingPage::_keep_group() {
    auto* keep_group = new QGroupBox(text_of("keep_best"));
    auto* keep_layout = new QHBoxLayout(keep_group);
    keep_best_spin = named(new QSpinBox, "keep_best_spin");
    // Set before the value: a new QSpinBox ends at 99 and would cut a larger default down to that.
    keep_best_spin->setRange(KEEP_BEST_RANGE.min, KEEP_BEST_RANGE.max);
    keep_best_spin->setValue(StackSettings{}.keep_best);
    keep_best_spin->setSuffix(QStringLiteral(" %"));
    keep_best_spin->setToolTip(text_of("keep_best_tip"));
    keep_layout->addWidget(keep_best_spin);
    return keep_group;
}

QGroupBox* StackingPage::_limit_group() {
    auto* limit_group = new QGroupBox(text_of("frame_limit"));
    auto* limit_layout = new QHBoxLayout(limit_group);
    frame_limit_spin = named(new QSpinBox, "frame_limit_spin");
    frame_limit_spin->setRange(FRAME_LIMIT_RANGE.min, FRAME_LIMIT_RANGE.max);
    frame_limit_spin->setValue(0);
    frame_limit_spin->setSuffix(QLatin1Char(' ') + text_of("frames_suffix"));
    // This text replaces the range's minimum, so it marks a limit of 0 only as long as
    // FRAME_LIMIT_RANGE.min is 0.
    frame_limit_spin->setSpecialValueText(text_of("unlimited"));
    // Connected after the start value, so building the page emits no limit. A later apply() that
    // changes the number does emit one.
    connect(frame_limit_spin, qOverload<int>(&QSpinBox::valueChanged), this,
            &StackingPage::frame_limit_changed);
    limit_layout->addWidget(frame_limit_spin);
    return limit_group;
}

QGroupBox* StackingPage::_rotation_group() {
    auto* rotation_group = new QGroupBox(text_of("az_alt_corr"));
    auto* rotation_layout = new QVBoxLayout(rotation_group);
    az_alt_cb = named(new QCheckBox(text_of("az_alt_time_comp")), "az_alt_cb");
    az_alt_cb->setChecked(false);
    // The slot uses speed_group_widget and hemi_combo, which are made further down, so the box
    // must not change state before both exist.
    connect(az_alt_cb, &QCheckBox::stateChanged, this, &StackingPage::_on_az_alt_changed);
    rotation_layout->addWidget(az_alt_cb);

    speed_group_widget = named(new QWidget, "speed_group_widget");
    // The correction starts unchecked and no signal has reported that, so this widget and the
    // hemisphere list are disabled by hand to match. Disabling the container disables both buttons
    // in it.
    speed_group_widget->setEnabled(false);
    auto* speed_layout = new QHBoxLayout(speed_group_widget);
    speed_layout->setContentsMargins(10, 2, 10, 2);
    radio_star = target_button("radio_star", RotationTarget::Stars);
    radio_star->setChecked(true);
    radio_moon = target_button("radio_moon", RotationTarget::Moon);
    // The group only makes the buttons exclude each other; it does not own them. Its parent is the
    // page.
    speed_group = named(new QButtonGroup(this), "speed_group");
    speed_group->setExclusive(true);
    speed_group->addButton(radio_star);
    speed_group->addButton(radio_moon);
    speed_layout->addWidget(radio_star);
    speed_layout->addWidget(radio_moon);
    rotation_layout->addWidget(speed_group_widget);

    auto* hemisphere_title = new QLabel(text_of("hemisphere"));
    hemisphere_title->setStyleSheet(QStringLiteral("font-size:11px; margin-top:5px; color:#aaa;"));
    rotation_layout->addWidget(hemisphere_title);
    hemi_combo = choice_combo("hemi_combo", hemisphere_words());
    hemi_combo->setEnabled(false);
    rotation_layout->addWidget(hemi_combo);
    return rotation_group;
}

QGroupBox* StackingPage::_calibration_group() {
    auto* calibration_group = new QGroupBox(text_of("calibration"));
    calibration_group->setToolTip(text_of("calibration_tip"));
    auto* calibration_layout = new QVBoxLayout(calibration_group);
    // Builds one title, path field and browse button. The members are passed by address because
    // the widgets are created in here and the pointers have to be stored in the page.
    const auto master_row = [calibration_layout](const char* title, const char* edit_field,
                                                 const char* button_field, QLineEdit** edit,
                                                 QPushButton** button) {
        auto* label = new QLabel(text_of(title));
        label->setStyleSheet(QStringLiteral("font-size:11px; color:#aaa;"));
        calibration_layout->addWidget(label);
        auto* row = new QHBoxLayout;
        *edit = named(new QLineEdit, edit_field);
        (*edit)->setPlaceholderText(text_of("calibration_none"));
        *button =
            named(new QPushButton(text_of("browse") + QStringLiteral("\u2026")), button_field);
        // The stretch of 1 gives the spare width to the path field, and the button keeps its own
        // size.
        row->addWidget(*edit, 1);
        row->addWidget(*button);
        calibration_layout->addLayout(row);
    };
    master_row("dark_file", "dark_file_edit", "dark_browse_btn", &dark_file_edit, &dark_browse_btn);
    master_row("flat_file", "flat_file_edit", "flat_browse_btn", &flat_file_edit, &flat_browse_btn);
    record_darks_btn = named(new QPushButton(text_of("record_darks")), "record_darks_btn");
    calibration_layout->addWidget(record_darks_btn);
    connect(dark_browse_btn, &QPushButton::clicked, this, &StackingPage::dark_browse_requested);
    connect(flat_browse_btn, &QPushButton::clicked, this, &StackingPage::flat_browse_requested);
    connect(record_darks_btn, &QPushButton::clicked, this, &StackingPage::record_darks_requested);
    return calibration_group;
}

// The field itself is where the path is kept: settings() reads it from there, so a chosen path and
// a typed one are treated alike.
void StackingPage::show_dark_file(const QString& path) {
    dark_file_edit->setText(path);
}

void StackingPage::show_flat_file(const QString& path) {
    flat_file_edit->setText(path);
}

// Collects the choices afresh from the widgets at every call. The values passed to chosen() count
// only for a list without a current entry.
StackingChoices StackingPage::settings() const {
    StackingChoices c;
    c.stack.method = chosen(method_combo, StackMethod::Average);
    c.stack.align = chosen(align_combo, AlignMode::Automatic);
    c.stack.keep_best = keep_best_spin->value();
    c.stack.local_align = chosen(local_align_combo, LocalAlign::Automatic);
    c.stack.ap_size = ap_size_spin->value();
    c.stack.rgb_align = rgb_align_cb->isChecked() ? RgbAlign::Automatic : RgbAlign::Off;
    c.stack.field_rotation = az_alt_cb->isChecked();
    // Only the Moon button is asked; anything else counts as the stars.
    c.stack.target = radio_moon->isChecked() ? RotationTarget::Moon : RotationTarget::Stars;
    c.stack.hemisphere = chosen(hemi_combo, Hemisphere::North);
    c.frame_limit = frame_limit_spin->value();
    // Tells a real North from the fallback two lines above: at index -1 the hemisphere reads
    // North, but this is false.
    c.hemisphere_listed = hemi_combo->currentIndex() >= 0;
    c.live_stack = live_stack_cb->isChecked();
    // Blanks around a typed path are dropped, so a field holding only spaces counts as no file.
    c.stack.dark_file = dark_file_edit->text().trimmed();
    c.stack.flat_file = flat_file_edit->text().trimmed();
    return c;
}

// Signals are not held back here, unlike in SharpenPage::apply(): a changed frame limit or live
// stack box is emitted, and a changed share moves the plot's cut-off and its label. Widgets that
// already hold the value stay silent.
void StackingPage::apply(const StackingChoices& c) {
    choose(method_combo, c.stack.method);
    choose(align_combo, c.stack.align);
    keep_best_spin->setValue(c.stack.keep_best);
    choose(local_align_combo, c.stack.local_align);
    ap_size_spin->setValue(c.stack.ap_size);
    rgb_align_cb->setChecked(c.stack.rgb_align == RgbAlign::Automatic);
    frame_limit_spin->setValue(c.frame_limit);
    live_stack_cb->setChecked(c.live_stack);
    dark_file_edit->setText(c.stack.dark_file);
    flat_file_edit->setText(c.stack.flat_file);
    // A change here runs _on_az_alt_changed(), which enables or disables the target buttons and
    // the hemisphere list.
    az_alt_cb->setChecked(c.stack.field_rotation);
    // The buttons form an exclusive group: checking one unchecks the other.
    (c.stack.target == RotationTarget::Moon ? radio_moon : radio_star)->setChecked(true);
    if (c.hemisphere_listed) {
        choose(hemi_combo, c.stack.hemisphere);
    } else {
        // Leaves the list without an entry, so settings() gives back hemisphere_listed as false
        // and the state survives the round trip.
        hemi_combo->setCurrentIndex(-1);
    }
}

int StackingPage::hemisphere_count() const {
    return hemi_combo->count();
}

// Disabled widgets keep their choices, and settings() still reads them, so turning the correction
// off and on again loses nothing.
void StackingPage::_on_az_alt_changed(int state) {
    const bool enabled = state == Qt::Checked;
    speed_group_widget->setEnabled(enabled);
    hemi_combo->setEnabled(enabled);
}

}  // namespace nightcomb
