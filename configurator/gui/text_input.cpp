/*
 * Checks typed text against what a station file line can hold, and converts between QString and
 * Windows-1252 bytes. The validator runs IsStorableText on every edit, and ToAnsi and FromAnsi
 * wrap the codec at the file's edge.
 */
#include "configurator/gui/text_input.h"

#include <QComboBox>
#include <QLineEdit>

#include "configurator/stationfile/ansi_codec.h"
#include "configurator/stationfile/entry_text.h"

namespace vanrix::qox {

bool IsStorableText(const QString& text) {
    for (const QChar c : text) {
        if (c == QChar(0x7F) || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) return false;
    }
    return Utf8ToAnsi(text.toStdString()).has_value();
}

QValidator::State StorableTextValidator::validate(QString& input, int&) const {
    // Invalid, not Intermediate, so the editor drops the change instead of holding it for later.
    return IsStorableText(input) ? Acceptable : Invalid;
}

void RefuseUnstorable(QLineEdit* edit) {
    edit->setValidator(new StorableTextValidator(edit));
}

void RefuseUnstorable(QComboBox* box) {
    // A combo box without a line edit takes no typed text.
    if (box->lineEdit() != nullptr) box->setValidator(new StorableTextValidator(box));
}

std::string ToAnsi(const QString& text) {
    QString storable;
    storable.reserve(text.size());
    for (const QChar c : text) {
        // Each character is tested alone, so one unstorable character is dropped while the rest of
        // the text is kept.
        if (IsStorableText(QString(c))) storable.append(c);
    }
    return Utf8ToAnsi(storable.toStdString()).value_or(std::string());
}

QString FromAnsi(std::string_view bytes) {
    return QString::fromStdString(AnsiToUtf8(bytes));
}

}  // namespace vanrix::qox
