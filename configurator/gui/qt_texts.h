#pragma once
// Qt's own texts (the file and print dialogs, the context menus of text
// fields, key names in hints) in the program's language: in German, Qt's
// German translation when it is installed (Debian: qt6-translations-l10n);
// in English, Qt's own texts. Qt's sizes and dates follow as well (the
// default locale).
namespace vanrix::qox {

// Follows the language offset (0 German, 1000 English). Widgets hear of the
// change through Qt's LanguageChange event; dialogs made later show it.
// False when German was asked for and Qt's translation is not installed.
bool UseQtTexts(int languageOffset);

}  // namespace vanrix::qox
