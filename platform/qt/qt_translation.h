#pragma once
class QCoreApplication;
class QTranslator;

namespace platform::qt {

// Installs Qt's own Polish texts on the application, so the standard dialogs
// (the save dialog) and standard buttons speak Polish like the programs'
// windows. The translator belongs to the application; nullptr when Qt's
// Polish translation is not installed, and everything stays as Qt has it.
QTranslator* InstallPolishQtTranslation(QCoreApplication& app);

}  // namespace platform::qt
