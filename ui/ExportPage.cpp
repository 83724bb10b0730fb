/*
 * Builds the page of output choices and converts between its widgets and an ExportChoices value.
 * The constructor creates the groups one after another; from then on settings() reads the widgets
 * and apply() writes them, so the widgets themselves are the only store of these choices. Folder
 * choices go another way: a button emits a request, and the new folder comes back through
 * show_output_dir or show_temp_dir. The language is separate again, written to the configuration
 * as soon as another one is picked.
 */
#include "ui/ExportPage.h"

#include "app/Globals.h"
#include "app/Language.h"
#include "app/Version.h"
#include "ui/PageParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace nightcomb {

namespace {

// Display name of a language code in the language list.
QString language_display_name(const QString& code) {
    if (code == QLatin1String("hu")) {
        return QStringLiteral("Magyar");
    }
    if (code == QLatin1String("en")) {
        return QStringLiteral("English");
    }
    // A code without a name of its own is shown in capitals, so "de" would appear as "DE".
    return code.toUpper();
}

// Takes the key of a text, not the text itself. The button has no parent yet; the layout it is
// added to gives it one.
QPushButton* folder_button(const char* key) {
    return new QPushButton(QStringLiteral("\U0001F4C1 ") + text_of(key) + QStringLiteral("\u2026"));
}

}  // namespace

// All groups must be built here, since settings() and apply() use their widgets without checking
// for null.
ExportPage::ExportPage(const QString& output_dir, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    layout->addWidget(_language_group());
    layout->addWidget(_save_group(output_dir));
    layout->addWidget(_temp_group());
    layout->addWidget(_format_group());
    layout->addWidget(_recording_group());
    layout->addWidget(_naming_group());

    // Takes up the spare height, which keeps the groups together at the top and the last label at
    // the bottom.
    layout->addStretch();
    // The About line: which build is running, for a bug report.
    auto* about_label =
        named(new QLabel(QStringLiteral("Nightcomb %1").arg(program_version())), "about_label");
    about_label->setStyleSheet(QStringLiteral("color: #8888cc;"));
    layout->addWidget(about_label);
}

QGroupBox* ExportPage::_language_group() {
    auto* language_group = new QGroupBox(text_of("language"));
    auto* language_layout = new QVBoxLayout(language_group);
    lang_combo = named(new QComboBox, "lang_combo");
    // The readable name is what the list shows; the code travels along as item data and is what
    // gets compared and saved.
    for (const QString& code : get_available_languages()) {
        lang_combo->addItem(language_display_name(code), code);
    }
    // findData gives -1 when the running language is not in the list; the selection is then left
    // as filling the list made it.
    const int running = lang_combo->findData(LANG);
    if (running >= 0) {
        lang_combo->setCurrentIndex(running);
    }
    // Only now: picking the running entry above must not write the language setting.
    connect(lang_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ExportPage::_on_language_changed);
    language_layout->addWidget(lang_combo);
    return language_group;
}

QGroupBox* ExportPage::_save_group(const QString& output_dir) {
    auto* save_group = new QGroupBox(text_of("save_dir"));
    auto* save_layout = new QVBoxLayout(save_group);
    dir_label = named(new QLabel(output_dir), "dir_label");
    dir_label->setWordWrap(true);
    auto* dir_btn = folder_button("folder");
    // Signal to signal: the page opens no dialog itself, and the label stays as it is until
    // show_output_dir is called.
    connect(dir_btn, &QPushButton::clicked, this, &ExportPage::output_dir_requested);
    save_layout->addWidget(dir_label);
    save_layout->addWidget(dir_btn);
    return save_group;
}

QGroupBox* ExportPage::_temp_group() {
    auto* temp_group = new QGroupBox(text_of("temp_dir"));
    auto* temp_layout = new QVBoxLayout(temp_group);
    // Starts with a translated text rather than a path, so the label must not be read back as a
    // folder.
    temp_dir_label = named(new QLabel(text_of("default_temp")), "temp_dir_label");
    temp_dir_label->setWordWrap(true);
    auto* temp_btn = folder_button("temp_folder");
    connect(temp_btn, &QPushButton::clicked, this, &ExportPage::temp_dir_requested);
    temp_layout->addWidget(temp_dir_label);
    temp_layout->addWidget(temp_btn);
    return temp_group;
}

QGroupBox* ExportPage::_format_group() {
    auto* format_group = new QGroupBox(text_of("format"));
    auto* format_layout = new QVBoxLayout(format_group);
    save_png_cb = named(new QCheckBox(QStringLiteral("PNG")), "save_png_cb");
    save_png_cb->setChecked(true);
    save_tiff_cb = named(new QCheckBox(QStringLiteral("TIFF")), "save_tiff_cb");
    save_fits_cb = named(new QCheckBox(QStringLiteral("FITS")), "save_fits_cb");
    // Disabling only stops the user: setChecked still works on a disabled box. That is why
    // settings() and apply() also test FITS_AVAILABLE.
    save_fits_cb->setEnabled(FITS_AVAILABLE);
    if (!FITS_AVAILABLE) {
        save_fits_cb->setToolTip(text_of("astropy_not_installed"));
    }
    format_layout->addWidget(save_png_cb);
    format_layout->addWidget(save_tiff_cb);
    format_layout->addWidget(save_fits_cb);
    depth_combo = named(new QComboBox, "depth_combo");
    // The depth is kept as an int in the item data, so settings() and apply() depend neither on
    // the translated text nor on the order of the entries.
    depth_combo->addItem(text_of("depth_8"), QVariant::fromValue(8));
    depth_combo->addItem(text_of("depth_16"), QVariant::fromValue(16));
    depth_combo->setToolTip(text_of("depth_tip"));
    format_layout->addWidget(depth_combo);
    return format_group;
}

QGroupBox* ExportPage::_recording_group() {
    auto* recording_group = new QGroupBox(text_of("record_format"));
    auto* recording_layout = new QVBoxLayout(recording_group);
    record_format_combo = named(new QComboBox, "record_format_combo");
    // The enum is stored as an int, the same form in which apply() looks it up and settings()
    // casts it back.
    record_format_combo->addItem(text_of("record_tiff"),
                                 QVariant::fromValue(static_cast<int>(RecordFormat::TiffFrames)));
    record_format_combo->addItem(text_of("record_ser"),
                                 QVariant::fromValue(static_cast<int>(RecordFormat::Ser)));
    // Connected after the entries are added, because adding the first one already changes the
    // current index. The handler calls settings(), which reads boxes that are not built at that
    // point, such as keep_recording_cb and target_edit.
    connect(record_format_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { emit record_format_changed(settings().record_format); });
    keep_recording_cb = named(new QCheckBox(text_of("keep_recording")), "keep_recording_cb");
    // Ticked until the user says otherwise: frames deleted after a stack cannot be stacked again.
    keep_recording_cb->setChecked(ExportChoices{}.keep_recording);
    recording_layout->addWidget(record_format_combo);
    recording_layout->addWidget(keep_recording_cb);
    return recording_group;
}

QGroupBox* ExportPage::_naming_group() {
    auto* naming_group = new QGroupBox(text_of("naming"));
    auto* naming_layout = new QVBoxLayout(naming_group);
    target_edit = named(new QLineEdit, "target_edit");
    target_edit->setPlaceholderText(text_of("target_placeholder"));
    // The limit also cuts a longer name that apply() sets, not just what is typed.
    target_edit->setMaxLength(TARGET_NAME_MAX);
    naming_combo = named(new QComboBox, "naming_combo");
    naming_combo->addItem(text_of("naming_stacked"),
                          QVariant::fromValue(static_cast<int>(ResultNaming::UnixTime)));
    naming_combo->addItem(text_of("naming_date"),
                          QVariant::fromValue(static_cast<int>(ResultNaming::DateTarget)));
    naming_combo->setToolTip(text_of("naming_tip"));
    night_folders_cb = named(new QCheckBox(text_of("night_folders")), "night_folders_cb");
    night_folders_cb->setToolTip(text_of("night_folders_tip"));
    naming_layout->addWidget(new QLabel(text_of("target")));
    naming_layout->addWidget(target_edit);
    naming_layout->addWidget(naming_combo);
    naming_layout->addWidget(night_folders_cb);
    return naming_group;
}

// Reads the widgets afresh at each call and is usable only once the constructor has built them
// all. Combo boxes without a usable selection fall back to a fixed choice instead of failing.
ExportChoices ExportPage::settings() const {
    ExportChoices c;
    c.png = save_png_cb->isChecked();
    c.tiff = save_tiff_cb->isChecked();
    c.fits = save_fits_cb->isChecked() && FITS_AVAILABLE;
    const QVariant format = record_format_combo->currentData();
    // With nothing selected the data is invalid, and the cast would otherwise turn its 0 into
    // whichever format has that number.
    c.record_format =
        format.isValid() ? static_cast<RecordFormat>(format.toInt()) : RecordFormat::TiffFrames;
    c.keep_recording = keep_recording_cb->isChecked();
    // Whatever is not 16 counts as 8, including an empty selection, whose data converts to 0.
    c.result_depth = depth_combo->currentData().toInt() == 16 ? 16 : 8;
    c.naming.target = target_edit->text();
    c.naming.naming =
        naming_combo->currentData().toInt() == static_cast<int>(ResultNaming::DateTarget)
            ? ResultNaming::DateTarget
            : ResultNaming::UnixTime;
    c.naming.night_folders = night_folders_cb->isChecked();
    return c;
}

// Widgets that change emit their signals as they would for the user. The record format is
// announced halfway through, when the depth and the naming still hold their former values, so a
// receiver should use the value it is given and not read settings() then.
void ExportPage::apply(const ExportChoices& c) {
    save_png_cb->setChecked(c.png);
    save_tiff_cb->setChecked(c.tiff);
    save_fits_cb->setChecked(c.fits && FITS_AVAILABLE);
    // A format that is not in the list gives -1 and clears the selection, which settings() then
    // reads as TiffFrames.
    record_format_combo->setCurrentIndex(
        record_format_combo->findData(static_cast<int>(c.record_format)));
    keep_recording_cb->setChecked(c.keep_recording);
    // A depth that is not in the list falls back to the first entry: 32 gives -1, raised to 0,
    // which is 8 bits.
    depth_combo->setCurrentIndex(std::max(0, depth_combo->findData(c.result_depth)));
    target_edit->setText(c.naming.target);
    // As with the depth, an unknown naming selects the first entry, UnixTime.
    naming_combo->setCurrentIndex(
        std::max(0, naming_combo->findData(static_cast<int>(c.naming.naming))));
    night_folders_cb->setChecked(c.naming.night_folders);
}

// Changes the label only; the folder is not part of what settings() returns.
void ExportPage::show_output_dir(const QString& folder) {
    dir_label->setText(folder);
}

void ExportPage::show_temp_dir(const QString& folder) {
    temp_dir_label->setText(folder);
}

// Runs for a change of the selection after the page was built. LANG and the texts already on the
// page are left alone; only the stored setting is written.
void ExportPage::_on_language_changed(int index) {
    const QString code = lang_combo->itemData(index).toString();
    if (code == LANG) {
        return;
    }
    // Filled by save_language_config and shown on its own line below the translated message, so
    // the user sees the cause as well.
    QString error;
    if (!save_language_config(code, &error)) {
        QMessageBox::warning(
            window(), text_of("language_save_error_title"),
            QStringLiteral("%1\n%2").arg(text_of("language_save_error_msg"), error));
        return;
    }
    // Reached only after the setting was saved.
    QMessageBox::information(window(), text_of("language_changed_title"),
                             text_of("language_changed_msg"));
}

}  // namespace nightcomb
