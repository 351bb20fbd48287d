#pragma once
// Text typed into the program ends in a station file or the settings file,
// Windows-1252 lines of fields separated by 0x7F. Every editor refuses what
// would break a line or cannot be stored: 0x7F, CR, LF, NUL and characters
// outside the code page. A keystroke or paste holding one changes nothing.
#include <QString>
#include <QValidator>
#include <string>
#include <string_view>

class QComboBox;
class QLineEdit;

namespace vanrix::qox {

bool IsStorableText(const QString& text);

class StorableTextValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

void RefuseUnstorable(QLineEdit* edit);
void RefuseUnstorable(QComboBox* box);

// The program's texts at the file's edge. ToAnsi drops what cannot be
// stored; the editors never let such text in.
std::string ToAnsi(const QString& text);
QString FromAnsi(std::string_view bytes);

}  // namespace vanrix::qox
