#pragma once
#include <memory>
#include <string>

#include "platform/event_loop.h"

class QObject;

namespace platform::qt {

// Real-time platform on Qt's event loop. Needs a QCoreApplication (or
// QApplication) to exist; all calls are made on its thread.
class QtPlatform : public Platform {
 public:
  // appDir empty: the folder of the running executable.
  explicit QtPlatform(std::string appDir = "");
  ~QtPlatform() override;

  Tick TickCount() override;
  TDateTime Now() override;
  std::unique_ptr<Timer> CreateTimer() override;
  std::unique_ptr<Port> CreatePort() override;  // a QtPort resolved through the catalogue
  void ProcessMessages() override;
  bool DelayWithMessages(std::uint32_t ms) override;
  void Sleep(std::uint32_t ms) override;
  void RequestQuit() override;
  bool QuitRequested() const override;
  std::string AppDir() const override;
  // Calls posted and not yet run when the platform is destroyed are dropped.
  void Post(std::function<void()> fn) override;

 private:
  std::string appDir_;
  bool quit_ = false;
  std::unique_ptr<QObject> context_;  // receiver of posted calls
};

}  // namespace platform::qt
