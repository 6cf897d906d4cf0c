#pragma once
// Small widgets the settings window is built from: sidebar items, grouped form
// sections, notes with a symbol, a spinning progress indicator. Every label is plain
// text, so names from outside never turn into markup.

#include <QAbstractButton>
#include <QRadioButton>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QTimer;
class QVBoxLayout;

namespace ambrellis::settings {

// The fixed colours of status texts.
QColor statusGreen(const QWidget& w);
QColor statusOrange(const QWidget& w);
QColor secondaryText(const QWidget& w);

// A named symbol tinted with a colour, at the widget's pixel ratio; null when the
// symbol font is missing.
QPixmap symbolPixmap(const QString& name, double pointSize, const QColor& color, double devicePixelRatio);

// The system font at a pixel size and weight.
QFont systemFont(double pixelSize, QFont::Weight weight);

// A plain-text label in the system font at a pixel size and weight.
QLabel* plainLabel(const QString& text, double pixelSize, QFont::Weight weight, QWidget* parent = nullptr);

// A small push button (the small control size).
QAbstractButton* smallButton(const QString& title, QWidget* parent = nullptr);

// A symbol before a text, both in one colour; wraps onto as many lines as it needs
// when asked.
class NoteLabel final : public QWidget {
public:
    NoteLabel(const QString& symbol, QFont::Weight weight, bool wraps, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    // Hides the symbol (the "not seen yet" line has none).
    void setSymbolVisible(bool visible);
    // The text's pixel size (11 unless set); the symbol follows it.
    void setPixelSize(double pixelSize);
    QLabel* label() const { return label_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateSymbol();

    QString symbol_;
    QColor color_;
    double pixelSize_ = 11;
    QLabel* icon_;
    QLabel* label_;
};

// A small indeterminate spinner; it turns only while shown.
class BusyIndicator final : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int phase_ = 0;
};

// One section of a grouped form: a header text (none when the title is empty) over a
// rounded box of rows.
class FormSection final : public QWidget {
public:
    FormSection(const QString& title, QWidget* parent = nullptr);

    // A row with a label on the leading side and a control on the trailing side; the
    // row, so that its label can carry hover help.
    QWidget* addLabelledRow(const QString& label, QWidget* control, Qt::Alignment labelAlignment = Qt::AlignVCenter);
    // A row filled by one widget.
    void addRow(QWidget* content);

    QString title() const { return title_; }

protected:
    // A row's separator comes and goes with the row.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addSeparatorIfNeeded(QWidget* row);

    QString title_;
    QWidget* box_;
    QVBoxLayout* rows_;
    std::vector<std::pair<QWidget*, QWidget*>> separators_; // row, the line above it
    int rowCount_ = 0;
};

// A radio button whose indicator keeps its contrast in the dark scheme: the style's
// own disc there is a darker circle on the darker row with a grey dot, where the light
// scheme has a white disc with an outline. Dark, the disc is lighter than the row with
// a visible ring, and the chosen one is the accent colour with a white dot; light, the
// style draws it.
class RadioButton final : public QRadioButton {
public:
    explicit RadioButton(const QString& text, QWidget* parent = nullptr) : QRadioButton(text, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An on/off switch: a pill with a knob, the accent colour while on.
class ToggleSwitch final : public QAbstractButton {
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A sidebar entry: the pane's symbol and title on a rounded fill of the accent
// colour while selected.
class SidebarItem final : public QAbstractButton {
public:
    SidebarItem(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Clicks ask the model; only the model's answer changes the selection.
    void nextCheckState() override {}

private:
    QString symbol_;
    bool selected_ = false;
};

} // namespace ambrellis::settings
