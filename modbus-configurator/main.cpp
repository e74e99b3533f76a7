// Corvant_Modbus: the Modbus configurator for zUQ meters.
#include <QApplication>
#include <memory>

#include "modbus-configurator/main_cfg.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/qt_translation.h"
#include "platform/qt/qt_widgets.h"

namespace {

// The window's dialogs, parented to the window once it exists.
class WindowDialogs : public platform::Dialogs {
 public:
  // Replaces the unparented dialogs with ones parented to the window. Until this is called,
  // dialogs open without a parent.
  void SetWindow(QWidget* w) { impl_ = std::make_unique<platform::qt::WidgetDialogs>(w, true); }
  void Message(platform::MessageKind kind, const std::string& title, const std::string& text) override {
    impl_->Message(kind, title, text);
  }
  bool Question(const std::string& title, const std::string& text) override { return impl_->Question(title, text); }
  std::optional<std::string> Prompt(const std::string& title, const std::string& label,
                                    const std::string& initial) override {
    return impl_->Prompt(title, label, initial);
  }
  std::optional<std::string> SaveFile(const std::string& title, const std::string& fileName,
                                      const std::string& filter, const std::string& defaultExt) override {
    return impl_->SaveFile(title, fileName, filter, defaultExt);
  }

 private:
  // Lets the dialogs work before SetWindow is called.
  std::unique_ptr<platform::qt::WidgetDialogs> impl_ = std::make_unique<platform::qt::WidgetDialogs>(nullptr, true);
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvant_Modbus"));
  // Installed before any window is built, so the widgets are created after the translation is in
  // place.
  platform::qt::InstallPolishQtTranslation(app);
  platform::qt::QtPlatform platform;
  WindowDialogs dialogs;
  // The window keeps references to platform and dialogs, so both are declared before it and
  // outlive it.
  TfrmMainModbusConfig frmMainModbusConfig(platform, dialogs);
  // Called after construction, because the window must exist before it can parent the dialogs.
  dialogs.SetWindow(&frmMainModbusConfig);
  frmMainModbusConfig.show();
  // Runs the event loop until the last window closes and returns its exit code.
  return app.exec();
}
