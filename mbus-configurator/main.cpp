// Corvant_MBus: the M-Bus configurator. Reads no command line and no environment.
#include <QApplication>

#include "mbus-configurator/main_cfg.h"
#include "mbus-configurator/port_list.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/qt_translation.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvant_MBus"));
  platform::qt::InstallPolishQtTranslation(app);
  platform::qt::QtPlatform platform;
  int result = 0;
  {
    // The window lives in this block, so it and its engines are destroyed before platform and app;
    // with no dialog service it builds its own, and "" leaves the INI folder to the platform.
    TfrmMainMbusConfig frmMainMbusConfig({platform, nullptr, mbus_cfg::CataloguePortLister(), ""});
    frmMainMbusConfig.show();
    result = QApplication::exec();
  }
  return result;
}
