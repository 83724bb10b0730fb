/*
 * Lays out two rows in one column, the choices above and the focus reading below. The zoom list
 * carries each LiveZoom value as its entry's data, and zoom() and set_zoom() translate through
 * that data rather than the position. The reading starts hidden; show_focus switches its line and
 * trend together, while show_line changes only the text, even while hidden.
 */
#include "ui/FocusRow.h"

#include "ui/FocusTrend.h"
#include "ui/PageParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace nightcomb {

FocusRow::FocusRow(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* choices = new QHBoxLayout;
    const QString small = QStringLiteral("font-size:11px;");
    focus_cb = named(new QCheckBox(text_of("focus_aid")), "focus_cb");
    focus_cb->setStyleSheet(small);
    focus_cb->setToolTip(text_of("focus_aid_tip"));
    choices->addWidget(focus_cb);
    choices->addStretch();
    choices->addWidget(new QLabel(text_of("zoom") + QLatin1Char(':')));
    zoom_combo = named(new QComboBox, "zoom_combo");
    zoom_combo->addItem(text_of("zoom_fit"), static_cast<int>(LiveZoom::Fit));
    zoom_combo->addItem(QStringLiteral("1:1"), static_cast<int>(LiveZoom::One));
    zoom_combo->addItem(QStringLiteral("2:1"), static_cast<int>(LiveZoom::Two));
    zoom_combo->setToolTip(
        text_of("zoom_tip") +
        QStringLiteral(" (Ctrl+0: %1, Ctrl+1: 1:1, Ctrl+2: 2:1)").arg(text_of("zoom_fit")));
    choices->addWidget(zoom_combo);
    reticle_cb = named(new QCheckBox(text_of("reticle")), "reticle_cb");
    reticle_cb->setStyleSheet(small);
    reticle_cb->setToolTip(text_of("reticle_tip"));
    choices->addWidget(reticle_cb);
    // The widgets were made without a parent; joining the column's layout hands them to this row,
    // which then deletes them.
    column->addLayout(choices);

    auto* reading = new QHBoxLayout;
    focus_label = named(new QLabel, "focus_label");
    focus_label->setStyleSheet(QStringLiteral("font-size:12px; color:#88cc88;"));
    // Stretch 1 gives the line the spare width, so the fixed-size trend stays at the right edge.
    reading->addWidget(focus_label, 1);
    focus_trend = named(new FocusTrend, "focus_trend");
    reading->addWidget(focus_trend);
    column->addLayout(reading);
    show_focus(false);
}

LiveZoom FocusRow::zoom() const {
    const QVariant data = zoom_combo->currentData();
    // With no entry selected the data is invalid, and the view falls back to Fit.
    return data.isValid() ? static_cast<LiveZoom>(data.toInt()) : LiveZoom::Fit;
}

void FocusRow::set_zoom(LiveZoom zoom) {
    // A real change emits currentIndexChanged, so listeners react as to the user's own choice.
    zoom_combo->setCurrentIndex(zoom_combo->findData(static_cast<int>(zoom)));
}

void FocusRow::show_focus(bool shown) {
    focus_label->setVisible(shown);
    focus_trend->setVisible(shown);
}

void FocusRow::show_line(const QString& text) {
    focus_label->setText(text);
}

}  // namespace nightcomb
