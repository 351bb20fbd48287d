/*
 * Switches Qt's own dialog texts and the default locale between the two languages. English sets
 * the US locale and removes the German translator; any other offset sets the German locale and
 * installs Qt's German translation. That translation is loaded once, on the first call, under the
 * application object; a failed load is remembered as null and never tried again.
 */
#include "configurator/gui/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "configurator/core/texts.h"

namespace vanrix::qox {

bool UseQtTexts(int languageOffset) {
    // Loaded once, installed while the program speaks German.
    static QTranslator* german = [] {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            delete translator;
            return static_cast<QTranslator*>(nullptr);
        }
        return translator;
    }();
    // Sizes and dates in the file dialog follow the language too.
    if (languageOffset == kLanguageEnglish) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        if (german != nullptr) QCoreApplication::removeTranslator(german);
        return true;
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (german == nullptr) return false;
    // Removing it before installing it again keeps repeated German calls from stacking the same
    // translator.
    QCoreApplication::removeTranslator(german);
    QCoreApplication::installTranslator(german);
    return true;
}

}  // namespace vanrix::qox
